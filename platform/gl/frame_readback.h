// Reading every frame back without waiting for it: the frame just drawn goes
// into a pixel buffer object (GL_PIXEL_PACK_BUFFER), which the GL copies on
// its own time; the one read on the previous call is mapped then, a frame
// later, when its copy is long done. Without pixel buffers (a GL older than
// 2.1 and no ARB_pixel_buffer_object) the frame is read at once instead.
#pragma once

#include <functional>

namespace glimvex {

class FrameReadback {
 public:
  // RGBA, rows bottom first as GL counts them, width * 4 bytes each.
  using Ready = std::function<void(const unsigned char* bottomUp, int width, int height)>;

  FrameReadback() = default;
  // Frees nothing of GL's: call release() with the context current before.
  ~FrameReadback() = default;
  FrameReadback(const FrameReadback&) = delete;
  FrameReadback& operator=(const FrameReadback&) = delete;

  // Starts reading the current read buffer (width x height), then hands the
  // frame read on the previous call to `ready`. With the context current.
  void readFrame(int width, int height, const Ready& ready);
  // Forgets a frame under way and frees the buffers; with the context current.
  void release();
  bool usesPixelBuffers() const { return mode_ == Mode::PixelBuffers; }

 private:
  enum class Mode { Unknown, PixelBuffers, Direct };
  Mode mode_ = Mode::Unknown;
  unsigned buffers_[2] = {0, 0};
  int width_[2] = {0, 0};
  int height_[2] = {0, 0};
  bool pending_[2] = {false, false};
  int next_ = 0;  // the buffer the next frame goes into
};

}  // namespace glimvex
