// A view that draws with OpenGL, and asking for Mesa's threaded dispatch on
// its context.
//
// The view's context is its drawing surface (its own, else its tree's; see
// platform/view.h). Null means no context: callers skip the GL work.
#pragma once

#include <memory>

#include "platform/gl/gl_surface.h"
#include "platform/gl/pixel_format.h"
#include "platform/core/view.h"

namespace glimvex {

class GLView : public View {
 public:
  // The view keeps the pixel format (may be null).
  GLView(Rect frame, std::unique_ptr<PixelFormat> format)
      : View(frame), pixelFormat_(std::move(format)) {}

  PixelFormat* pixelFormat() const { return pixelFormat_.get(); }
  GLSurface* openGLContext() const { return drawingSurface(); }

 private:
  std::unique_ptr<PixelFormat> pixelFormat_;
};

// Asking for Mesa's threaded GL dispatch on a view's context. Mesa decides on
// it when a context is made, not later, so the answer is Enabled exactly when
// the surface's context was created with it
// (GLSurfaceOptions::threadedDispatch); asking changes nothing.
enum class ThreadedDispatchResult { Enabled, NotAvailable, NoContext };

inline ThreadedDispatchResult enableThreadedDispatch(GLSurface* context) {
  if (!context) return ThreadedDispatchResult::NoContext;
  return context->threadedDispatch() ? ThreadedDispatchResult::Enabled : ThreadedDispatchResult::NotAvailable;
}

}  // namespace glimvex
