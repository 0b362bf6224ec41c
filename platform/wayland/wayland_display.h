// Wayland in one place, below the host's front ends: the connection to the
// compositor and the globals we bind (compositor, xdg-shell, the seat's
// keyboard and pointer, the outputs), its events on the GLib main loop, and
// EGL window surfaces on wl_surfaces, paced by the compositor's frame
// callbacks. Our own top-level window is in wayland_window.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl_surface.h"
#include "platform/gl/surface_options.h"

struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_surface;
struct xdg_wm_base;
struct zwlr_layer_shell_v1;

namespace glimvex {

// What the seat reports to the host. Keys are keysyms (the numbers X11 uses
// too), with Shift and the layout applied ("?" rather than "/"), Control and
// the other modifiers left out; a held key does not repeat.
struct WaylandInput {
  std::function<void(uint32_t keysym)> key;
  // Pointer moves in surface coordinates, and buttons pressed.
  std::function<void(wl_surface* surface, double x, double y)> pointerMotion;
  std::function<void()> button;
  // No pointer picture over our surfaces (a saver shows none).
  bool hidePointer = false;
};

// One wl_output as the registry announced it; `name` is the registry's name.
struct WaylandOutput {
  uint32_t name = 0;
  wl_output* output = nullptr;
};

class WaylandDisplay {
 public:
  // Connects to $WAYLAND_DISPLAY (or the compositor's default socket) and
  // binds what is offered; null with the reason in *error.
  static std::unique_ptr<WaylandDisplay> connect(std::string* error);
  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  wl_display* display() const;
  wl_compositor* compositor() const;
  // Null when the compositor does not offer it.
  xdg_wm_base* wmBase() const;
  zwlr_layer_shell_v1* layerShell() const;
  bool hasKeyboard() const;

  // The outputs now, and as they come and go (set both before the first
  // dispatch to see every one).
  const std::vector<WaylandOutput>& outputs() const;
  void setOutputHandlers(std::function<void(const WaylandOutput&)> added, std::function<void(uint32_t name)> removed);
  void setInput(WaylandInput input);

  // The connection's events are served by the default GLib main context
  // from now on; `lost` is called once when the compositor goes away.
  void attachToMainLoop(std::function<void()> lost);
  // Sends what is queued and waits for the compositor to answer everything
  // sent so far, dispatching the events; false when the connection is lost.
  bool roundtrip();
  void flush();

  struct Impl;

 private:
  friend class WaylandEGLSurface;  // its EGL display is the connection's
  explicit WaylandDisplay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An EGL window surface (desktop OpenGL, compatibility profile) on a
// wl_surface that the caller made and keeps. Opaque: the config has no alpha,
// so that whatever blending leaves in the alpha never lets the desktop show
// through. flushBuffer asks for a frame callback and swaps without waiting
// for the compositor (interval 0); the compositor's answer is readyForFrame().
class WaylandEGLSurface final : public GLSurface {
 public:
  // width x height pixels; null with the reason in *error.
  static std::unique_ptr<WaylandEGLSurface> create(WaylandDisplay& display, wl_surface* surface, int width,
                                                   int height, std::string* error,
                                                   const GLSurfaceOptions& options = {});
  ~WaylandEGLSurface() override;

  bool makeCurrentContext() override;
  void flushBuffer() override;
  glimvex::Size size() const override;
  // A window's last frame cannot be read back after the swap (EGL keeps no
  // front buffer); snapshots read the frame before it is presented.
  bool readPixels(std::vector<unsigned char>&, int&, int&) override { return false; }
  std::optional<GLConfigInfo> pixelConfig() const override;
  bool threadedDispatch() const override;

  void resize(int width, int height);
  // True when the compositor has taken the last presented frame (its frame
  // callback came), or nothing has been presented yet.
  bool readyForFrame() const;
  // Called when a frame callback comes.
  void setFrameHandler(std::function<void()> handler);

  struct Impl;

 private:
  explicit WaylandEGLSurface(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimvex
