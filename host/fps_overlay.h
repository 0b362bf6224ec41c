// The frame-rate display of --fps: the swarm's and the camera's rates in the
// bottom-left corner. And the GLSurface wrapper through which the host counts
// presented frames and draws what it shows over them (the rates, notices,
// what is true of the camera, a snapshot's flash; see text_picture.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/text_picture.h"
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

// "swarm 40.0 fps" style line; a rate of 0 shows as "--.-".
std::string rateLine(const char* what, double rate);

// Stands between the views and the real surface: counts every presented
// frame and draws what the host shows over the picture just before it is
// presented: the frame rates when enabled, a notice for a while (where a
// snapshot went, the keys), a word on the camera, a snapshot's flash. A
// snapshot or a recording is taken from the frame before any of them.
class PresentingSurface final : public GLSurface {
 public:
  using Clock = std::function<double()>;
  using CameraRate = std::function<double(double now)>;
  // The frame's RGBA pixels, top row first and opaque; `ok` false when it
  // could not be read.
  using Capture = std::function<void(bool ok, std::vector<unsigned char>& rgba, int width, int height)>;
  // Every presented frame, as Capture gets it, for as long as it is set.
  using FrameTap = std::function<void(const std::vector<unsigned char>& rgba, int width, int height, double now)>;

  // Every presented frame as drawn, RGBA with its rows bottom first.
  using LateFrameTap = FrameReadback::Ready;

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
  // Hands every presented frame to `tap` (null: none) as captureNextFrame would.
  void setFrameTap(FrameTap tap) { tap_ = std::move(tap); }
  bool tapping() const { return static_cast<bool>(tap_); }
  // The camera's state in the no-camera picture's manner, over every frame
  // until cleared (an empty title).
  void setCameraNotice(std::string title, std::string detail);
  const std::string& cameraNoticeTitle() const { return cameraTitle_; }
  const std::string& cameraNoticeDetail() const { return cameraDetail_; }
  // A short white flash over the frames to come, fading out.
  void flash();
  bool flashing() const;
  static constexpr double kFlashSeconds = 0.25;
  // Hands every presented frame to `tap`, as drawn and without what this
  // surface draws over it, read back through a pixel buffer: `tap` gets each
  // frame while the next one is presented, so the draw never waits for the
  // read (the publisher's way). Null stops it and frees the buffers.
  void setLateFrameTap(LateFrameTap tap);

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
  std::string cameraTitle_, cameraDetail_;
  double flashFrom_ = -1;
  // What was laid out last, for the frames that show it again.
  TextPicture band_, noticePicture_, ratesPicture_;
  std::string bandKey_, noticeKey_, ratesKey_;
  LateFrameTap lateTap_;
  FrameReadback readback_;
};

}  // namespace glimvex::host
