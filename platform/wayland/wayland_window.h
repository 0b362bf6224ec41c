// Our own top-level window on Wayland: an xdg-shell toplevel with its EGL
// surface, titled, with the app id the desktop file is named for, full
// screen on request, resized and closed by the compositor.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/wayland/wayland_display.h"

namespace glimvex {

struct WaylandWindowOptions {
  int width = 800;  // until the compositor chooses a size
  int height = 600;
  std::string title = "Glimvex";
  std::string appId = "glimvex";
  bool fullScreen = false;  // asked for before the window is first shown
  GLSurfaceOptions gl;
};

class WaylandWindow {
 public:
  // Opens the window and waits for the compositor's first configure, so
  // that the surface has its size; null with the reason in *error (no
  // xdg-shell, no EGL, ...).
  static std::unique_ptr<WaylandWindow> open(WaylandDisplay& display, const WaylandWindowOptions& options,
                                             std::string* error);
  ~WaylandWindow();
  WaylandWindow(const WaylandWindow&) = delete;
  WaylandWindow& operator=(const WaylandWindow&) = delete;

  WaylandEGLSurface& surface();
  wl_surface* wlSurface() const;

  // Asks the compositor; fullScreen() follows what it then says.
  void setFullScreen(bool on);
  void toggleFullScreen() { setFullScreen(!fullScreen()); }
  bool fullScreen() const;

  // The compositor gave the window a new size (the surface has it already),
  // or asked it to close.
  void setHandlers(std::function<void(int width, int height)> resized, std::function<void()> closed);

  struct Impl;

 private:
  explicit WaylandWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimvex
