// Alternates between two pixel buffers, so that each call queues one copy and maps the one queued
// a call earlier. The first call picks the mode and, with pixel buffers, delivers nothing; in
// direct mode the frame reaches `ready` within the same call. The last queued frame is delivered
// only if another call follows. The caller's pack buffer binding and pack alignment are put back
// afterwards.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/gl/frame_readback.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace glimvex {
namespace {

bool pixelBuffersAvailable() {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!version) return false;
  // Desktop GL "major.minor ..."; 2.1 made pixel buffers core.
  char* end = nullptr;
  // For "4.6 (Compatibility Profile)" this gives 4 and 6; "2.0" falls through to the extension
  // test.
  const long major = std::strtol(version, &end, 10);
  const long minor = end && *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
  if (major > 2 || (major == 2 && minor >= 1)) return true;
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  return extensions && std::strstr(extensions, "GL_ARB_pixel_buffer_object");
}

// glReadPixels into whatever is bound to GL_PIXEL_PACK_BUFFER (or `into`),
// rows tightly packed; the caller's pack alignment stays.
bool readInto(int width, int height, void* into) {
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Drops errors left by earlier calls, so that the check after the read speaks for the read
  // alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, into);
  const bool ok = glGetError() == GL_NO_ERROR;
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  return ok;
}

}  // namespace

void FrameReadback::readFrame(int width, int height, const Ready& ready) {
  if (width <= 0 || height <= 0) return;
  if (mode_ == Mode::Unknown) {
    mode_ = pixelBuffersAvailable() ? Mode::PixelBuffers : Mode::Direct;
    if (mode_ == Mode::PixelBuffers) glGenBuffers(2, buffers_);
  }
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (mode_ == Mode::Direct) {
    std::vector<unsigned char> rgba(bytes);
    if (readInto(width, height, rgba.data()) && ready) ready(rgba.data(), width, height);
    return;
  }

  GLint bound = 0;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
  // This frame: the copy is queued, not waited for.
  const int now = next_;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[now]);
  // Storage is made anew only when the frame size changes; steady frames reuse it.
  if (width_[now] != width || height_[now] != height) {
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    width_[now] = width;
    height_[now] = height;
  }
  // With a pack buffer bound, the null pointer means offset 0 in that buffer.
  pending_[now] = readInto(width, height, nullptr);
  next_ = 1 - now;

  // The previous frame's copy has had a whole frame's time to finish.
  const int previous = next_;
  if (pending_[previous]) {
    pending_[previous] = false;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[previous]);
    if (const void* pixels = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
      // The size stored with the buffer is passed on, since the window may have been resized in
      // between. The pixels are valid only during the call: the buffer is unmapped right after.
      if (ready) ready(static_cast<const unsigned char*>(pixels), width_[previous], height_[previous]);
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(bound));
}

void FrameReadback::release() {
  if (mode_ == Mode::PixelBuffers) glDeleteBuffers(2, buffers_);
  buffers_[0] = buffers_[1] = 0;
  width_[0] = width_[1] = height_[0] = height_[1] = 0;
  pending_[0] = pending_[1] = false;
  next_ = 0;
  // The next readFrame() probes the GL again and makes new buffers, so the object can serve
  // another context.
  mode_ = Mode::Unknown;
}

}  // namespace glimvex
