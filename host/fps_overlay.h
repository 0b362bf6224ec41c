// The frame-rate display of --fps: the swarm's and the camera's rates in the
// bottom-left corner, drawn with plain GL 1.x in a tiny built-in bitmap font,
// like XScreenSaver's hacks do. Also the GLSurface wrapper through which the
// host counts presented frames and draws the display into each of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/frame_readback.h"
#include "platform/gl/gl_surface.h"

namespace glimvex::host {

// Events per second over a sliding window of about one second.
class RateMeter {
 public:
  // Records one event at time `now` (seconds).
  void tick(double now);
  // The rate as of time `now`; 0 until two events have been seen.
  double rate(double now) const;

 private:
  std::vector<double> times_;
};

// The built-in font: 5x7 glyphs for printable ASCII (' ' to '~'); anything
// else is drawn blank. Rows top to bottom, bit 4 the leftmost column.
const unsigned char* glyphRows(char c);
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// "swarm 40.0 fps" style line; a rate of 0 shows as "--.-".
std::string rateLine(const char* what, double rate);

enum class Corner { BottomLeft, TopLeft };

// Draws `lines` (bottom line last) in a corner of a width x height drawable,
// white on a dark box, each font pixel `scale` pixels wide. Leaves the
// caller's GL state as it found it.
void drawTextLines(const std::vector<std::string>& lines, int width, int height, int scale,
                   Corner corner = Corner::BottomLeft);

// `lines` cut to what fits across `width` pixels at `scale`: a line too long
// keeps its end behind "...".
std::vector<std::string> fitLines(const std::vector<std::string>& lines, int width, int scale);

// Stands between the views and the real surface: counts every presented
// frame and draws what the host shows over the picture just before it is
// presented: the frame rates when enabled, and a notice for a while (where a
// snapshot went, the keys). A snapshot is taken from the frame before either.
class PresentingSurface final : public GLSurface {
 public:
  using Clock = std::function<double()>;
  using CameraRate = std::function<double(double now)>;
  // The frame's RGBA pixels, top row first and opaque; `ok` false when it
  // could not be read.
  using Capture = std::function<void(bool ok, std::vector<unsigned char>& rgba, int width, int height)>;

  // Every presented frame as drawn, RGBA with its rows bottom first.
  using FrameTap = FrameReadback::Ready;

  PresentingSurface(GLSurface& inner, Clock clock);
  ~PresentingSurface() override;
  PresentingSurface(const PresentingSurface&) = delete;
  PresentingSurface& operator=(const PresentingSurface&) = delete;

  void setShowRates(bool show) { show_ = show; }
  void setCameraRate(CameraRate rate) { cameraRate_ = std::move(rate); }
  long framesPresented() const { return frames_; }
  double swarmRate() const { return swarm_.rate(clock_()); }
  // `lines` in the top-left corner of every frame for the next `seconds`.
  void showNotice(std::vector<std::string> lines, double seconds);
  bool noticeShowing() const;
  // Hands the next presented frame to `capture` as drawn, without what this
  // surface draws over it.
  void captureNextFrame(Capture capture);
  // Hands every presented frame to `tap`, as drawn and without what this
  // surface draws over it, read back through a pixel buffer: `tap` gets each
  // frame while the next one is presented, so the draw never waits for the
  // read. Null stops it and frees the buffers.
  void setFrameTap(FrameTap tap);

  bool makeCurrentContext() override { return inner_.makeCurrentContext(); }
  void flushBuffer() override;
  glimvex::Size size() const override { return inner_.size(); }
  bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) override {
    return inner_.readPixels(rgba, width, height);
  }
  std::optional<GLConfigInfo> pixelConfig() const override { return inner_.pixelConfig(); }
  bool threadedDispatch() const override { return inner_.threadedDispatch(); }

 private:
  GLSurface& inner_;
  Clock clock_;
  CameraRate cameraRate_;
  RateMeter swarm_;
  bool show_ = false;
  long frames_ = 0;
  std::vector<std::string> notice_;
  double noticeUntil_ = 0;
  Capture capture_;
  FrameTap tap_;
  FrameReadback readback_;
};

}  // namespace glimvex::host
