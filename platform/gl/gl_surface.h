// What the views draw into: a GL drawable with its context. The host makes one
// (an X window through GLX, a window handed over by XScreenSaver, or an
// offscreen EGL surface) and hands it to the module view at creation, which
// gives it to its subviews as they are made (they load textures before they
// join the tree). A view without a surface skips its GL work.
// Factories: createOffscreenSurface() (platform/egl_surface.h) and
// createWindowSurface() / createForeignWindowSurface() (platform/glx_surface.h).
#pragma once

#include <optional>
#include <vector>

#include "platform/core/geometry.h"

namespace glimvex {

// One framebuffer configuration of a GL display, as the pixel format chooser
// sees it (platform/pixel_format.h).
struct GLConfigInfo {
  int index = -1;  // position in the back end's own config list
  bool accelerated = true;  // false for configs the driver marks slow
  bool doubleBuffer = false;
  int red = 0, green = 0, blue = 0, alpha = 0;
  int depth = 0, stencil = 0;
  int colorBits() const { return red + green + blue + alpha; }
};

class GLSurface {
 public:
  virtual ~GLSurface() = default;

  // Makes the surface's GL context current on this thread.
  virtual bool makeCurrentContext() = 0;
  // Presents the finished frame (a buffer swap, or glFinish offscreen).
  virtual void flushBuffer() = 0;
  // The drawable's size in pixels; follows window resizes.
  virtual glimvex::Size size() const = 0;
  // The last finished frame as 8-bit RGBA, top row first. False if unsupported.
  virtual bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) = 0;

  // The framebuffer configuration the context draws with; none when unknown.
  virtual std::optional<GLConfigInfo> pixelConfig() const { return std::nullopt; }
  // True when the context runs Mesa's threaded GL dispatch (see
  // enableThreadedDispatch in platform/opengl_view.h; fixed when the context
  // is created).
  virtual bool threadedDispatch() const { return false; }
};

// Call once at start-up, before any GL surface exists. A software GL driver
// (Mesa's llvmpipe) takes megabytes for every frame's scene and frees them
// again when the frame is drawn; with the C library's default thresholds
// each frame then maps and unmaps some of it and gives the top of the heap
// back to the kernel, only to fault it in again on the next frame (a third
// of the main thread's time at 40000 bugs). Blocks up to 32 MB now stay on
// the heap, up to 64 MB of free heap is kept, and the heap grows 16 MB at a
// time, so steady frames reuse the same memory.
void keepFrameMemory();

// Call once at start-up, before any GL surface exists. Mesa's llvmpipe starts
// one rasteriser thread per online CPU, also when this process may run on
// fewer (taskset, a container's CPU set); on two CPUs its fifteen threads
// then crowd out the thread that feeds them. Unless the user set
// LP_NUM_THREADS, it is set to the CPUs this process may use.
void fitRasteriserThreads();

}  // namespace glimvex
