/*
 * Covers an output with an overlay layer surface and draws into it through a WaylandEGLSurface.
 * create() commits without a buffer; the compositor's configure event brings the size, and an idle
 * callback then makes or resizes the EGL surface and calls handlers.configured. Until that has
 * happened surface() is null. The WaylandDisplay is borrowed and must outlive the object, whose
 * destructor still flushes it.
 */
#include "platform/wayland/wayland_layer.h"

#include <glib.h>
#include <wayland-client.h>

#include <cstdio>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "platform/core/log.h"
#include "platform/core/i18n.h"

namespace glimvex {

struct WaylandLayerSurface::Impl {
  WaylandDisplay* display = nullptr;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  std::unique_ptr<WaylandEGLSurface> egl;
  Handlers handlers;
  int width = 0, height = 0;
  guint idle = 0;  // applies a configure from the main loop
  bool closed = false;

  // The idle callback holds a raw pointer to this object, so it goes first. The EGL surface and
  // the layer role both rest on the wl_surface, which therefore goes last. The flush sends the
  // requests now, even if the main loop no longer runs.
  ~Impl() {
    if (idle) g_source_remove(idle);
    egl.reset();
    if (layer) zwlr_layer_surface_v1_destroy(layer);
    if (surface) wl_surface_destroy(surface);
    if (display) display->flush();
  }

  static void onConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                          uint32_t height) {
    auto* self = static_cast<Impl*>(data);
    // Acknowledged at once, as the protocol wants this before the commit that answers the
    // configure. If 1920x1080 and then 2560x1440 arrive before the loop is idle, one apply() runs,
    // with the later size.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    if (width == 0 || height == 0) return;  // anchored to all edges: the compositor always says
    self->width = static_cast<int>(width);
    self->height = static_cast<int>(height);
    // Making an EGL surface talks to the compositor itself: not from
    // inside the compositor's event.
    if (!self->idle) self->idle = g_idle_add_full(G_PRIORITY_HIGH, &Impl::apply, self, nullptr);
  }

  static gboolean apply(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten here; a kept id would stop
    // onConfigure from queuing again.
    self->idle = 0;
    if (self->closed) return G_SOURCE_REMOVE;
    if (!self->egl) {
      std::string why;
      self->egl = WaylandEGLSurface::create(*self->display, self->surface, self->width, self->height, &why);
      if (!self->egl) {
        tellError(_("Wayland: %s"), why.c_str());
        // handlers.configured is not called then; egl stays null and the next configure tries
        // again.
        return G_SOURCE_REMOVE;
      }
    } else {
      self->egl->resize(self->width, self->height);
    }
    if (self->handlers.configured) self->handlers.configured(self->width, self->height);
    return G_SOURCE_REMOVE;
  }

  static void onClosed(void* data, zwlr_layer_surface_v1*) {
    auto* self = static_cast<Impl*>(data);
    // Keeps an apply() that is already queued from touching a surface the compositor has closed.
    self->closed = true;
    if (self->handlers.closed) self->handlers.closed();
  }

  static constexpr zwlr_layer_surface_v1_listener kListener = {onConfigure, onClosed};
};

WaylandLayerSurface::WaylandLayerSurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandLayerSurface::~WaylandLayerSurface() = default;

std::unique_ptr<WaylandLayerSurface> WaylandLayerSurface::create(WaylandDisplay& display, wl_output* output,
                                                                 const std::string& nameSpace, Handlers handlers,
                                                                 std::string* error) {
  if (!display.layerShell()) {
    if (error) *error = "the Wayland compositor offers no layer shell (zwlr_layer_shell_v1)";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = &display;
  impl->handlers = std::move(handlers);
  impl->surface = wl_compositor_create_surface(display.compositor());
  impl->layer = zwlr_layer_shell_v1_get_layer_surface(display.layerShell(), impl->surface, output,
                                                      ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, nameSpace.c_str());
  zwlr_layer_surface_v1_add_listener(impl->layer, &Impl::kListener, impl.get());
  // The whole output, panels included, with the keyboard ours alone.
  zwlr_layer_surface_v1_set_anchor(impl->layer,
                                   ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  // 0 by 0 leaves the size to the compositor, which the protocol allows because opposite edges are
  // anchored.
  zwlr_layer_surface_v1_set_size(impl->layer, 0, 0);
  // -1 asks not to be moved aside for the space that panels reserve.
  zwlr_layer_surface_v1_set_exclusive_zone(impl->layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(impl->layer, 1);
  // No buffer yet: the compositor answers this commit with the size.
  wl_surface_commit(impl->surface);
  display.flush();
  return std::unique_ptr<WaylandLayerSurface>(new WaylandLayerSurface(std::move(impl)));
}

WaylandEGLSurface* WaylandLayerSurface::surface() { return impl_->egl.get(); }
wl_surface* WaylandLayerSurface::wlSurface() const { return impl_->surface; }

}  // namespace glimvex
