/*
 * Holds process-wide settings that must be in place before GL starts, and the read-back the
 * surfaces share. The settings work through environment variables and the C library's allocator,
 * and a variable the user has set takes precedence.
 */
#include "platform/gl/gl_surface.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <GL/gl.h>

#include "platform/gl/gl_readback.h"
#include "platform/gl/surface_options.h"

namespace glimvex {

namespace {
// Mesa's own reading of a boolean option.
bool truthy(const char* value) {
  return std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0 || std::strcmp(value, "yes") == 0;
}
}  // namespace

ThreadedDispatchScope::ThreadedDispatchScope(ThreadedDispatch wanted) {
  // The user's value decides even when it means off, and is left as it is; `wanted` is then
  // ignored.
  if (const char* user = std::getenv("mesa_glthread")) {
    enabled_ = truthy(user);
    return;
  }
  enabled_ = wanted == ThreadedDispatch::On ||
             (wanted == ThreadedDispatch::Default && kThreadedDispatchByDefault);
  if (enabled_) {
    setenv("mesa_glthread", "true", 1);
    setByUs_ = true;
  }
}

ThreadedDispatchScope::~ThreadedDispatchScope() {
  // Removes only what the constructor set, so child processes and later scopes do not take it for
  // the user's choice.
  if (setByUs_) unsetenv("mesa_glthread");
}

}  // namespace glimvex


namespace glimvex {

bool readCurrentFramebuffer(int width, int height, std::vector<unsigned char>& rgba) {
  if (width <= 0 || height <= 0) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<unsigned char> bottomUp(row * static_cast<size_t>(height));
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Clears older errors, so that the check below judges only this read.
  while (glGetError() != GL_NO_ERROR) {
  }
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  const bool ok = glGetError() == GL_NO_ERROR;
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  if (!ok) return false;
  // GL counts rows from the bottom; pictures are stored top row first.
  rgba.resize(bottomUp.size());
  // Row y comes from row height - 1 - y: with 480 rows, row 0 is copied from row 479.
  for (int y = 0; y < height; ++y)
    std::memcpy(rgba.data() + static_cast<size_t>(y) * row,
                bottomUp.data() + static_cast<size_t>(height - 1 - y) * row, row);
  return true;
}

}  // namespace glimvex

namespace glimvex {

void keepFrameMemory() {
  // Setting a threshold by hand also stops glibc from adjusting it as the program runs.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the C library accepts
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 16 << 20);  // and when the heap must grow, by enough for a while
}

void fitRasteriserThreads() {
  if (std::getenv("LP_NUM_THREADS")) return;
  cpu_set_t cpus;
  // When the CPU set cannot be read, the driver keeps its default.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const int usable = CPU_COUNT(&cpus);
  // Set only for a real restriction: 2 usable of 8 online gives "2", while 8 of 8 leaves the
  // variable unset.
  if (usable > 0 && usable < online) setenv("LP_NUM_THREADS", std::to_string(usable).c_str(), 1);
}

}  // namespace glimvex
