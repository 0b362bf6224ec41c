// What the views draw into: a GL drawable with its context. The host makes one
// (an X window through GLX, a window handed over by XScreenSaver, or an
// offscreen EGL surface) and attaches it to the root of the view tree.
#pragma once

#include <vector>

#include "platform/geometry.h"

namespace glimvex {

class GLSurface {
 public:
  virtual ~GLSurface() = default;

  // Makes the surface's GL context current on this thread.
  virtual bool makeCurrentContext() = 0;
  // Presents the finished frame (a buffer swap, or glFinish offscreen).
  virtual void flushBuffer() = 0;
  // The drawable's size in pixels; follows window resizes.
  virtual NSSize size() const = 0;
  // The last finished frame as 8-bit RGBA, top row first. False if unsupported.
  virtual bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) = 0;
};

}  // namespace glimvex
