// An X11 window surface through GLX: double-buffered when the visual allows.
// Either our own window (created, titled and mapped here) or a window handed
// to us, such as XScreenSaver's or the root window, drawn with ITS visual.
// The size follows the window; flushBuffer swaps the buffers.
#pragma once

#include <memory>
#include <string>

#include "platform/gl/gl_surface.h"
#include "platform/gl/surface_options.h"

typedef struct _XDisplay Display;

namespace glimvex {

class GLXWindowSurface : public GLSurface {
 public:
  // The connection and window, for the host's event handling. Our own
  // windows select Exposure, StructureNotify, KeyPress and ButtonPress
  // events and take part in WM_DELETE_WINDOW and _NET_WM_PING.
  virtual Display* display() const = 0;
  virtual unsigned long window() const = 0;
  virtual bool ownsWindow() const = 0;
};

// Options of a connection: displayName null means $DISPLAY.
struct XConnectionOptions {
  const char* displayName = nullptr;
};

// How our own window looks to the window manager before it is mapped.
struct OwnWindowOptions {
  // An X geometry whose offsets place the window ("-0-0": the bottom right
  // corner; see placementFor in x11_window.h); "" lets the manager place it.
  std::string geometry;
  // The picture for _NET_WM_ICON (the program's icon); "" for none.
  std::string iconPath;
  // A window no window manager sees (override-redirect), at exactly its
  // geometry and above the managed windows, which also reports pointer
  // motion: a saver's cover for one monitor.
  bool overrideRedirect = false;
};

// Our own width x height window titled `title`, mapped before this returns.
// Null with the reason in *error (no X server, no GL visual, ...).
std::unique_ptr<GLXWindowSurface> createWindowSurface(int width, int height, const std::string& title,
                                                      std::string* error = nullptr,
                                                      const GLSurfaceOptions& options = {},
                                                      const XConnectionOptions& connection = {},
                                                      const OwnWindowOptions& own = {});

// A window someone else made (XScreenSaver's, the root window): we use its
// visual and never resize, map or destroy it.
std::unique_ptr<GLXWindowSurface> createForeignWindowSurface(unsigned long windowId,
                                                             std::string* error = nullptr,
                                                             const GLSurfaceOptions& options = {},
                                                             const XConnectionOptions& connection = {});

}  // namespace glimvex
