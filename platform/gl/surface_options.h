// Options shared by the surface factories (platform/egl_surface.h,
// platform/glx_surface.h).
#pragma once

#include "platform/gl/pixel_format.h"

namespace glimvex {

// Mesa's threaded GL dispatch: a second thread runs the driver while ours
// records calls. Mesa reads the switch when a display is first set up, so it
// is fixed per display connection, and a user's own mesa_glthread setting
// always wins over ours.
enum class ThreadedDispatch {
  Default,  // what this program found best (kThreadedDispatchByDefault)
  On,
  Off,
};

// Measured with bench/bench_render on llvmpipe (see the bench for figures).
inline constexpr bool kThreadedDispatchByDefault = false;

struct GLSurfaceOptions {
  // 0-terminated attribute list the configuration is chosen for.
  const glimvex::PixelFormatAttribute* attributes = kStandardPixelFormat;
  ThreadedDispatch threadedDispatch = ThreadedDispatch::Default;
};

// Sets Mesa's switch for the display set up while it lives (unless the user
// set mesa_glthread), and puts the environment back afterwards.
class ThreadedDispatchScope {
 public:
  explicit ThreadedDispatchScope(ThreadedDispatch wanted);
  ~ThreadedDispatchScope();
  ThreadedDispatchScope(const ThreadedDispatchScope&) = delete;
  ThreadedDispatchScope& operator=(const ThreadedDispatchScope&) = delete;
  // Whether the display set up in this scope runs the threaded dispatch.
  bool enabled() const { return enabled_; }

 private:
  bool enabled_ = false;
  bool setByUs_ = false;
};

}  // namespace glimvex
