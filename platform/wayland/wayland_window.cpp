/*
 * Opens an xdg-shell toplevel with an EGL surface and keeps its size in step with the compositor.
 * open() builds the objects, commits once without a buffer and makes round trips until the first
 * configure has come, and only then makes the EGL surface. A toplevel configure merely stores
 * pending values; the xdg_surface configure that follows acknowledges and applies them together.
 * The listeners hold a raw pointer to Impl, which stays valid because Impl lives on the heap and
 * moves into the window by pointer. Impl also points to the display, so the display has to outlive
 * the window.
 */
#include "platform/wayland/wayland_window.h"

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace glimvex {

struct WaylandWindow::Impl {
  WaylandDisplay* display = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  std::unique_ptr<WaylandEGLSurface> egl;
  std::function<void(int, int)> resized;
  std::function<void()> closed;

  bool configured = false;
  bool fullScreen = false;
  int width = 0, height = 0;  // the size we draw at
  int windowedWidth = 0, windowedHeight = 0;  // to go back to after full screen
  // What the toplevel's configure said, applied with the surface's configure.
  int pendingWidth = 0, pendingHeight = 0;
  bool pendingFullScreen = false;

  // xdg-shell wants the toplevel gone before its xdg_surface, and that before the wl_surface. The
  // null tests let a half-built Impl from a failed open() go the same way.
  ~Impl() {
    egl.reset();  // before the surface it draws on
    if (toplevel) xdg_toplevel_destroy(toplevel);
    if (xdgSurface) xdg_surface_destroy(xdgSurface);
    if (surface) wl_surface_destroy(surface);
    if (display) display->flush();
  }

  // Stores what the compositor proposes without acting on it. The size of the states array is in
  // bytes, so the end is found through char pointers: 8 bytes hold two states.
  static void onToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
    auto* self = static_cast<Impl*>(data);
    self->pendingWidth = width;
    self->pendingHeight = height;
    self->pendingFullScreen = false;
    for (const uint32_t* s = static_cast<const uint32_t*>(states->data);
         reinterpret_cast<const char*>(s) < static_cast<const char*>(states->data) + states->size; ++s) {
      if (*s == XDG_TOPLEVEL_STATE_FULLSCREEN) self->pendingFullScreen = true;
    }
  }
  static void onToplevelClose(void* data, xdg_toplevel*) {
    auto* self = static_cast<Impl*>(data);
    if (self->closed) self->closed();
  }
  static void onConfigureBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
  static void onWmCapabilities(void*, xdg_toplevel*, wl_array*) {}
  static constexpr xdg_toplevel_listener kToplevelListener = {onToplevelConfigure, onToplevelClose,
                                                              onConfigureBounds, onWmCapabilities};

  // Applies the pending state. With a windowed size of 800x600, a full-screen configure of
  // 1920x1080 changes width and height but not the windowed size, so a later configure of 0x0
  // brings back 800x600.
  static void onSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* self = static_cast<Impl*>(data);
    xdg_surface_ack_configure(surface, serial);
    self->configured = true;
    self->fullScreen = self->pendingFullScreen;
    int w = self->pendingWidth, h = self->pendingHeight;
    // 0 leaves the size to us: the window's own, as before full screen.
    if (w <= 0 || h <= 0) {
      w = self->windowedWidth;
      h = self->windowedHeight;
    } else if (!self->fullScreen) {
      self->windowedWidth = w;
      self->windowedHeight = h;
    }
    // A configure that repeats the size, perhaps with another state, has been acknowledged but
    // calls no resized handler.
    if (w == self->width && h == self->height) return;
    self->width = w;
    self->height = h;
    if (!self->egl) return;  // made with this size once the first configure is in
    self->egl->resize(w, h);
    if (self->resized) self->resized(w, h);
  }
  static constexpr xdg_surface_listener kSurfaceListener = {onSurfaceConfigure};
};

WaylandWindow::WaylandWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandWindow::~WaylandWindow() = default;

std::unique_ptr<WaylandWindow> WaylandWindow::open(WaylandDisplay& display, const WaylandWindowOptions& options,
                                                   std::string* error) {
  if (!display.wmBase()) {
    if (error) *error = "the Wayland compositor offers no xdg-shell (xdg_wm_base), so it cannot show a window";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = &display;
  impl->windowedWidth = options.width;
  impl->windowedHeight = options.height;
  impl->surface = wl_compositor_create_surface(display.compositor());
  impl->xdgSurface = xdg_wm_base_get_xdg_surface(display.wmBase(), impl->surface);
  xdg_surface_add_listener(impl->xdgSurface, &Impl::kSurfaceListener, impl.get());
  impl->toplevel = xdg_surface_get_toplevel(impl->xdgSurface);
  xdg_toplevel_add_listener(impl->toplevel, &Impl::kToplevelListener, impl.get());
  xdg_toplevel_set_title(impl->toplevel, options.title.c_str());
  xdg_toplevel_set_app_id(impl->toplevel, options.appId.c_str());
  if (options.fullScreen) xdg_toplevel_set_fullscreen(impl->toplevel, nullptr);
  // The first commit carries no buffer: the compositor answers with the
  // window's first configure, and only then may a buffer be attached.
  wl_surface_commit(impl->surface);
  // The listeners set configured during these round trips; the limit of ten keeps a compositor
  // that never configures the window from holding us here.
  for (int i = 0; i < 10 && !impl->configured; ++i) {
    if (!display.roundtrip()) break;
  }
  if (!impl->configured) {
    if (error) *error = "the Wayland compositor did not configure the window";
    return nullptr;
  }
  std::string why;
  impl->egl = WaylandEGLSurface::create(display, impl->surface, impl->width, impl->height, &why, options.gl);
  if (!impl->egl) {
    if (error) *error = why;
    return nullptr;
  }
  return std::unique_ptr<WaylandWindow>(new WaylandWindow(std::move(impl)));
}

WaylandEGLSurface& WaylandWindow::surface() { return *impl_->egl; }
wl_surface* WaylandWindow::wlSurface() const { return impl_->surface; }
bool WaylandWindow::fullScreen() const { return impl_->fullScreen; }

// Only sends the request: the fullScreen field changes when a configure reports the state. Without
// the flush the request could wait in the client's buffer.
void WaylandWindow::setFullScreen(bool on) {
  if (on)
    xdg_toplevel_set_fullscreen(impl_->toplevel, nullptr);
  else
    xdg_toplevel_unset_fullscreen(impl_->toplevel);
  impl_->display->flush();
}

// Replaces both handlers; an empty one is skipped. The first configure has passed inside open(),
// so resized does not report the starting size.
void WaylandWindow::setHandlers(std::function<void(int, int)> resized, std::function<void()> closed) {
  impl_->resized = std::move(resized);
  impl_->closed = std::move(closed);
}

}  // namespace glimvex
