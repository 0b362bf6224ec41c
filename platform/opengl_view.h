// A view that draws with OpenGL, and the context switch that stands in for the
// platform's multithreaded engine.
//
// The view's context is its drawing surface (its own, else its tree's; see
// platform/view.h). Null means no context: callers skip the GL work.
#pragma once

#include <memory>

#include "platform/gl_surface.h"
#include "platform/pixel_format.h"
#include "platform/view.h"

class NSOpenGLView : public NSView {
 public:
  // initWithFrame:pixelFormat: the view keeps the pixel format (may be null).
  NSOpenGLView(NSRect frame, std::unique_ptr<NSOpenGLPixelFormat> format)
      : NSView(frame), pixelFormat_(std::move(format)) {}

  NSOpenGLPixelFormat* pixelFormat() const { return pixelFormat_.get(); }
  glimvex::GLSurface* openGLContext() const { return drawingSurface(); }

 private:
  std::unique_ptr<NSOpenGLPixelFormat> pixelFormat_;
};

// The context handle for CGLEnable is the surface itself.
using CGLContextObj = glimvex::GLSurface*;

enum CGLContextEnable : int {
  kCGLCEMPEngine = 313,
};

enum CGLError : int {
  kCGLNoError = 0,
  kCGLBadEnumeration = 10003,
  kCGLBadContext = 10006,
};

// Mesa decides on its threaded dispatch when a context is made, not later, so
// enabling kCGLCEMPEngine succeeds exactly when the surface's context was
// created with it (GLSurfaceOptions::threadedDispatch); otherwise it reports
// kCGLBadEnumeration and changes nothing.
inline CGLError CGLEnable(CGLContextObj context, CGLContextEnable pname) {
  if (!context) return kCGLBadContext;
  if (pname != kCGLCEMPEngine || !context->threadedDispatch()) return kCGLBadEnumeration;
  return kCGLNoError;
}
