// A layer surface (wlr-layer-shell) that covers one output above every
// window, takes the keyboard for itself, and draws through EGL: what --saver
// puts on each output. Compositors without the layer shell (GNOME Shell)
// cannot have one; WaylandDisplay::layerShell() says whether there is one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/wayland/wayland_display.h"

namespace glimvex {

class WaylandLayerSurface {
 public:
  struct Handlers {
    // The compositor gave the surface its size (first the EGL surface is
    // made, later it follows); called from the main loop, not from inside
    // the compositor's event.
    std::function<void(int width, int height)> configured;
    // The compositor will not show it any more (its output went away).
    std::function<void()> closed;
  };

  // An overlay on `output`, named `nameSpace` for the compositor's rules;
  // null with the reason in *error.
  static std::unique_ptr<WaylandLayerSurface> create(WaylandDisplay& display, wl_output* output,
                                                     const std::string& nameSpace, Handlers handlers,
                                                     std::string* error);
  ~WaylandLayerSurface();
  WaylandLayerSurface(const WaylandLayerSurface&) = delete;
  WaylandLayerSurface& operator=(const WaylandLayerSurface&) = delete;

  // Null until the first configure has been handled.
  WaylandEGLSurface* surface();
  wl_surface* wlSurface() const;

  struct Impl;

 private:
  explicit WaylandLayerSurface(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimvex
