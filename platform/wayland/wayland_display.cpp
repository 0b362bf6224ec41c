/*
 * Holds a Wayland connection, turns its events into callbacks and puts OpenGL surfaces on it.
 * connect() binds the globals from the registry callback; after attachToMainLoop() a GLib source
 * reads the socket and dispatches, so seat, output and frame callbacks run inside the main loop or
 * inside roundtrip(). The EGL display belongs to the connection and is initialised by the first
 * WaylandEGLSurface, whose flushBuffer() asks for the frame callback that clears the way for the
 * next frame. Each surface points at the connection's Impl, so surfaces must be destroyed before
 * their WaylandDisplay.
 */
#include "platform/wayland/wayland_display.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-egl.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
#include "platform/core/log.h"
#include "platform/core/i18n.h"
#include "platform/gl/egl_configs.h"

namespace glimvex {

// The listeners and the GLib source hold raw pointers to this object. It lives behind a
// unique_ptr, so handing over ownership leaves its address unchanged.
struct WaylandDisplay::Impl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  xdg_wm_base* wmBase = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  // Motion events name no surface, so the one from the last enter is kept here; null after a
  // leave.
  wl_surface* pointerFocus = nullptr;

  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* xkbState = nullptr;

  std::vector<WaylandOutput> outputs;
  std::function<void(const WaylandOutput&)> outputAdded;
  std::function<void(uint32_t)> outputRemoved;
  WaylandInput input;

  // Our own reference from g_source_new; the main context takes another on attach.
  GSource* source = nullptr;
  std::function<void()> lost;
  bool lostReported = false;

  // One EGL display for every surface on this connection, set up with the first.
  EGLDisplay egl = EGL_NO_DISPLAY;
  bool threaded = false;

  // The order matters: the source goes first so that the loop cannot call into a dying object,
  // then EGL, which still uses the Wayland connection, then the protocol objects, and the
  // connection itself last. Members may be null, because connect() also drops a half-built Impl
  // when it fails.
  ~Impl() {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (egl != EGL_NO_DISPLAY) {
      eglTerminate(egl);
      eglReleaseThread();
    }
    if (xkbState) xkb_state_unref(xkbState);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (pointer) wl_pointer_destroy(pointer);
    if (seat) wl_seat_destroy(seat);
    for (WaylandOutput& o : outputs) wl_output_destroy(o.output);
    if (layerShell) zwlr_layer_shell_v1_destroy(layerShell);
    if (wmBase) xdg_wm_base_destroy(wmBase);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // A loss can be noticed by onDispatch and by roundtrip(); the flag keeps the handler to a single
  // call.
  void reportLost() {
    if (lostReported) return;
    lostReported = true;
    if (lost) lost();
  }

  // The first surface to succeed decides about threaded dispatch for the whole connection: later
  // calls return before looking at `wanted`. `egl` is stored after eglInitialize has succeeded, so
  // a failed attempt leaves it unset and the next create() tries again.
  bool eglReady(ThreadedDispatch wanted, std::string& error) {
    if (egl != EGL_NO_DISPLAY) return true;
    ThreadedDispatchScope scope(wanted);
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, display, nullptr);
    if (d == EGL_NO_DISPLAY) {
      error = "no EGL display for Wayland (is Mesa's libegl-mesa0 installed?)";
      return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
      error = "eglInitialize failed on the Wayland display (" + eglErrorText() + ")";
      return false;
    }
    egl = d;
    // Read while the scope is still alive; threadedDispatch() reports this for every surface on
    // the connection.
    threaded = scope.enabled();
    return true;
  }

  // --- the registry ---
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* self = static_cast<Impl*>(data);
    // Binds the lower of the offered version and the highest one handled here: an offer of 6 with
    // a limit of 4 binds 4, an offer of 3 binds 3. Asking for more than was offered is a protocol
    // error, and a higher limit can bring events that the listeners below have no entry for.
    auto bind = [&](const wl_interface* iface, uint32_t highest) {
      return wl_registry_bind(registry, name, iface, std::min(version, highest));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
      self->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
      self->wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 3));
      xdg_wm_base_add_listener(self->wmBase, &kWmBaseListener, self);
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
      self->layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 2));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      // The first seat announced is kept; further ones are ignored by the test on self->seat.
      self->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
      wl_seat_add_listener(self->seat, &kSeatListener, self);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
      // The registry name is stored because a later removal event carries that number and nothing
      // else.
      WaylandOutput output{name, static_cast<wl_output*>(bind(&wl_output_interface, 2))};
      self->outputs.push_back(output);
      // Outputs announced during connect() find no handler yet, as there is no WaylandDisplay to
      // set one on; the host reads those from outputs().
      if (self->outputAdded) self->outputAdded(output);
    }
  }

  static void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto* self = static_cast<Impl*>(data);
    auto it = std::find_if(self->outputs.begin(), self->outputs.end(),
                           [name](const WaylandOutput& o) { return o.name == name; });
    if (it == self->outputs.end()) return;
    // Copied out because erase() invalidates the iterator. The entry leaves the list first, so a
    // handler that calls outputs() no longer sees it, while the wl_output stays valid until the
    // handler returns. Names that are not outputs end at the test above.
    wl_output* gone = it->output;
    self->outputs.erase(it);
    // The host lets go of its surface on the output before the output goes.
    if (self->outputRemoved) self->outputRemoved(name);
    wl_output_destroy(gone);
  }

  static constexpr wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

  // A compositor may treat a client that leaves pings unanswered as hung.
  static void onPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
  static constexpr xdg_wm_base_listener kWmBaseListener = {onPing};

  // --- the seat ---
  static void onCapabilities(void* data, wl_seat* seat, uint32_t caps) {
    // The event carries the full set each time, not a change, so the devices are compared with it.
    // With caps 3 (pointer 1, keyboard 2) both are made; if caps 1 follows, the keyboard is
    // destroyed and the pointer stays.
    auto* self = static_cast<Impl*>(data);
    const bool keys = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    if (keys && !self->keyboard) {
      self->keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self->keyboard, &kKeyboardListener, self);
    } else if (!keys && self->keyboard) {
      wl_keyboard_destroy(self->keyboard);
      self->keyboard = nullptr;
    }
    const bool pointing = caps & WL_SEAT_CAPABILITY_POINTER;
    if (pointing && !self->pointer) {
      self->pointer = wl_seat_get_pointer(seat);
      wl_pointer_add_listener(self->pointer, &kPointerListener, self);
    } else if (!pointing && self->pointer) {
      wl_pointer_destroy(self->pointer);
      self->pointer = nullptr;
    }
  }
  static void onSeatName(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener kSeatListener = {onCapabilities, onSeatName};

  // The descriptor is ours once the event arrives, so each path closes it. The mapping outlives
  // the close and is unmapped right after compiling, since xkbcommon keeps its own parsed form.
  static void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* self = static_cast<Impl*>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
      close(fd);
      return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) return;
    // Made with the first keymap and reused when the layout changes.
    if (!self->xkb) self->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = self->xkb ? xkb_keymap_new_from_buffer(self->xkb, static_cast<const char*>(text),
                                                                 strnlen(static_cast<const char*>(text), size),
                                                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                   : nullptr;
    munmap(text, size);
    if (!keymap) {
      tellWarning(_("Wayland: the compositor's keymap cannot be read; keys are ignored"));
      return;
    }
    // The old pair is released after the new text has compiled, so a failure above leaves both as
    // they were. A fresh state starts with no modifiers held and layout 0; the next onModifiers
    // fills it in.
    if (self->xkbState) xkb_state_unref(self->xkbState);
    if (self->keymap) xkb_keymap_unref(self->keymap);
    self->keymap = keymap;
    self->xkbState = xkb_state_new(keymap);
  }
  static void onKeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void onKeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void onKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto* self = static_cast<Impl*>(data);
    // Releases are dropped here, and so are keys that come before a keymap has given us a state.
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !self->xkbState) return;
    // Evdev codes are 8 below XKB's.
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(self->xkbState, key + 8);
    // Example on a US layout: evdev 53 is the slash key, 53 + 8 = 61 in XKB, and with Shift in the
    // state the result is the keysym for "?". A key that yields no symbol, or several at once,
    // gives XKB_KEY_NoSymbol and is not reported.
    if (sym != XKB_KEY_NoSymbol && self->input.key) self->input.key(sym);
  }
  static void onModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                          uint32_t group) {
    auto* self = static_cast<Impl*>(data);
    // The compositor tracks the modifiers and sends finished masks, so the state is set from them
    // and not from key events. The protocol has a single layout number, passed as the locked
    // layout, with 0 for the depressed and latched ones.
    if (self->xkbState) xkb_state_update_mask(self->xkbState, depressed, latched, locked, 0, 0, group);
  }
  static void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
  // Entries follow the protocol's event order. libwayland aborts when an event meets a null entry,
  // so events of no interest still need an empty function.
  static constexpr wl_keyboard_listener kKeyboardListener = {onKeymap, onKeyboardEnter, onKeyboardLeave,
                                                             onKey,    onModifiers,     onRepeatInfo};

  static void onPointerEnter(void* data, wl_pointer* pointer, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                             wl_fixed_t y) {
    auto* self = static_cast<Impl*>(data);
    self->pointerFocus = surface;
    // A null cursor surface hides the pointer. This must be repeated on every enter, with that
    // enter's serial, because the picture is undefined whenever the pointer comes in; so a change
    // of hidePointer shows at the next enter.
    if (self->input.hidePointer) wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
    // Entering counts as a motion, since the protocol sends the starting position here and a
    // motion event follows only if the pointer moves on.
    if (self->input.pointerMotion) self->input.pointerMotion(surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
  }
  static void onPointerLeave(void* data, wl_pointer*, uint32_t, wl_surface*) {
    static_cast<Impl*>(data)->pointerFocus = nullptr;
  }
  static void onPointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto* self = static_cast<Impl*>(data);
    if (self->input.pointerMotion)
      self->input.pointerMotion(self->pointerFocus, wl_fixed_to_double(x), wl_fixed_to_double(y));
  }
  static void onButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
    auto* self = static_cast<Impl*>(data);
    // Which button it was is not passed on, and releases are ignored.
    if (state == WL_POINTER_BUTTON_STATE_PRESSED && self->input.button) self->input.button();
  }
  static void onAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
  static void onFrame(void*, wl_pointer*) {}
  static void onAxisSource(void*, wl_pointer*, uint32_t) {}
  static void onAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
  static void onAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
  static void onAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
  // The seat is bound at version 5 at most, so onAxisValue120, an event of version 8, stays
  // uncalled; its entry fills the slot.
  static constexpr wl_pointer_listener kPointerListener = {
      onPointerEnter, onPointerLeave, onPointerMotion, onButton, onAxis, onFrame, onAxisSource, onAxisStop,
      onAxisDiscrete, onAxisValue120};
};

namespace {

// The connection on the GLib main loop. Everything runs on one thread, so
// the read is prepared and done in one go once the socket is readable;
// nothing else can be reading meanwhile (EGL dispatches its own queue on the
// same thread, while no read of ours is pending).
struct ConnectionSource {
  // Must stay the first member: GLib allocates the whole struct and hands back a GSource pointer,
  // which the callbacks cast to ConnectionSource.
  GSource base;
  WaylandDisplay::Impl* impl;
  gpointer tag;
};

// Runs before each poll. Events that an earlier read or a roundtrip left queued are dispatched
// here, as the socket would not become readable for them again. TRUE skips the wait and goes on to
// onDispatch, which finds the error and reports it; a full socket (EAGAIN) is not an error. The
// timeout of -1 sets no time limit.
gboolean onPrepare(GSource* base, gint* timeout) {
  auto* s = reinterpret_cast<ConnectionSource*>(base);
  *timeout = -1;
  wl_display* d = s->impl->display;
  if (wl_display_dispatch_pending(d) < 0) return TRUE;
  // What the host asked for goes out before the loop sleeps.
  if (wl_display_flush(d) < 0 && errno != EAGAIN) return TRUE;
  return FALSE;
}

gboolean onCheck(GSource* base) {
  auto* s = reinterpret_cast<ConnectionSource*>(base);
  // An error or hang-up goes straight to onDispatch without a read.
  const GIOCondition ready = g_source_query_unix_fd(base, s->tag);
  if (ready & (G_IO_ERR | G_IO_HUP)) return TRUE;
  if (!(ready & G_IO_IN)) return FALSE;
  wl_display* d = s->impl->display;
  // wl_display_prepare_read refuses while the queue holds undispatched events, so they are
  // dispatched until it agrees. A successful prepare must be followed by a read or a cancel; the
  // read below does that.
  while (wl_display_prepare_read(d) != 0) {
    if (wl_display_dispatch_pending(d) < 0) return TRUE;
  }
  // The read just queues events. Both outcomes return TRUE: onDispatch runs the handlers after
  // success and reports the loss after failure.
  if (wl_display_read_events(d) < 0) return TRUE;
  return TRUE;
}

gboolean onDispatch(GSource* base, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<ConnectionSource*>(base);
  wl_display* d = s->impl->display;
  const GIOCondition ready = g_source_query_unix_fd(base, s->tag);
  // Handlers run inside wl_display_dispatch_pending. wl_display_get_error also catches a failure
  // that happened earlier, such as in a flush whose result nobody looked at.
  if (wl_display_dispatch_pending(d) < 0 || wl_display_get_error(d) != 0 || (ready & (G_IO_ERR | G_IO_HUP))) {
    s->impl->reportLost();
    // Takes the source out of the loop, which would otherwise keep waking on the dead socket.
    // impl->source remains a valid pointer through our own reference.
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// No finalize function: the source owns neither the Impl nor the display.
GSourceFuncs kConnectionFuncs = {onPrepare, onCheck, onDispatch, nullptr, nullptr, nullptr};

}  // namespace

WaylandDisplay::WaylandDisplay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandDisplay::~WaylandDisplay() = default;

// Every failure returns with the partly filled Impl still owned here, so its destructor undoes
// whatever was set up.
std::unique_ptr<WaylandDisplay> WaylandDisplay::connect(std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->display = wl_display_connect(nullptr);
  if (!impl->display) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (error)
      *error = std::string("cannot connect to the Wayland compositor ") +
               (name && *name ? name : "(WAYLAND_DISPLAY is not set)");
    return nullptr;
  }
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &Impl::kRegistryListener, impl.get());
  // The globals, then what binding them sent (the seat's capabilities, the keymap).
  if (wl_display_roundtrip(impl->display) < 0 || wl_display_roundtrip(impl->display) < 0) {
    if (error) *error = "the Wayland compositor closed the connection";
    return nullptr;
  }
  // wl_compositor is the one global that is required, as no surface can be made without it. Others
  // may stay null, and callers test for them, as WaylandLayerSurface::create does with
  // layerShell().
  if (!impl->compositor) {
    if (error) *error = "the Wayland compositor offers no wl_compositor";
    return nullptr;
  }
  return std::unique_ptr<WaylandDisplay>(new WaylandDisplay(std::move(impl)));
}

wl_display* WaylandDisplay::display() const { return impl_->display; }
wl_compositor* WaylandDisplay::compositor() const { return impl_->compositor; }
xdg_wm_base* WaylandDisplay::wmBase() const { return impl_->wmBase; }
zwlr_layer_shell_v1* WaylandDisplay::layerShell() const { return impl_->layerShell; }
bool WaylandDisplay::hasKeyboard() const { return impl_->keyboard != nullptr; }
const std::vector<WaylandOutput>& WaylandDisplay::outputs() const { return impl_->outputs; }

// Replaces both handlers and does not call `added` for outputs already in the list.
void WaylandDisplay::setOutputHandlers(std::function<void(const WaylandOutput&)> added,
                                       std::function<void(uint32_t)> removed) {
  impl_->outputAdded = std::move(added);
  impl_->outputRemoved = std::move(removed);
}

void WaylandDisplay::setInput(WaylandInput input) { impl_->input = std::move(input); }

void WaylandDisplay::attachToMainLoop(std::function<void()> lost) {
  // Set before the check, so a second call replaces the handler and keeps the existing source.
  impl_->lost = std::move(lost);
  if (impl_->source) return;
  GSource* source = g_source_new(&kConnectionFuncs, sizeof(ConnectionSource));
  auto* s = reinterpret_cast<ConnectionSource*>(source);
  s->impl = impl_.get();
  s->tag = g_source_add_unix_fd(source, wl_display_get_fd(impl_->display),
                                static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
  // Ahead of the timers: a frame callback that has come is seen before the next tick.
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_name(source, "glimvex wayland");
  // A null context means the default one. The context takes its own reference, so ours is kept in
  // impl_->source for the destructor.
  g_source_attach(source, nullptr);
  impl_->source = source;
}

// Handlers for input, outputs and frames may run before this returns, so a caller must be ready
// for its own callbacks.
bool WaylandDisplay::roundtrip() {
  if (wl_display_roundtrip(impl_->display) < 0) {
    impl_->reportLost();
    return false;
  }
  return true;
}

void WaylandDisplay::flush() { wl_display_flush(impl_->display); }

// --- EGL window surfaces ---

struct WaylandEGLSurface::Impl {
  WaylandDisplay::Impl* display = nullptr;
  // Borrowed from the caller, who must keep it until this object is gone.
  wl_surface* surface = nullptr;
  wl_egl_window* window = nullptr;
  EGLSurface eglSurface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  GLConfigInfo config;
  int width = 0, height = 0;
  // Non-null from flushBuffer() until the compositor answers; readyForFrame() tests just this.
  wl_callback* frame = nullptr;
  std::function<void()> frameHandler;

  // The callback goes first so that onFrameDone cannot arrive with a freed pointer. A context that
  // is current is released before it is destroyed, because EGL would otherwise keep it until it
  // stops being current. The EGL surface goes before the wl_egl_window it draws to.
  ~Impl() {
    if (frame) wl_callback_destroy(frame);
    EGLDisplay egl = display->egl;
    if (context != EGL_NO_CONTEXT) {
      if (eglGetCurrentContext() == context) eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(egl, context);
    }
    if (eglSurface != EGL_NO_SURFACE) eglDestroySurface(egl, eglSurface);
    if (window) wl_egl_window_destroy(window);
  }

  static void onFrameDone(void* data, wl_callback* callback, uint32_t) {
    auto* self = static_cast<Impl*>(data);
    wl_callback_destroy(callback);
    // Cleared before the handler runs, so the handler sees readyForFrame() as true and a
    // flushBuffer() from inside it asks for a new callback.
    self->frame = nullptr;
    if (self->frameHandler) self->frameHandler();
  }
  static constexpr wl_callback_listener kFrameListener = {onFrameDone};
};

WaylandEGLSurface::WaylandEGLSurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandEGLSurface::~WaylandEGLSurface() = default;

std::unique_ptr<WaylandEGLSurface> WaylandEGLSurface::create(WaylandDisplay& display, wl_surface* surface, int width,
                                                             int height, std::string* error,
                                                             const GLSurfaceOptions& options) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "Wayland EGL surface: " + why;
    return nullptr;
  };
  if (width <= 0 || height <= 0)
    return fail("size " + std::to_string(width) + "x" + std::to_string(height) + " is empty");
  WaylandDisplay::Impl& d = *display.impl_;
  std::string why;
  if (!d.eglReady(options.threadedDispatch, why)) return fail(why);

  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, EGL_NONE};
  // Opaque configs only: the compositor would blend a buffer with alpha
  // below 1 over whatever lies behind the window.
  std::vector<EGLConfig> opaque;
  // Runs parallel to `opaque`: the same index means the same configuration in both.
  std::vector<GLConfigInfo> infos;
  for (EGLConfig c : eglConfigsMatching(d.egl, wanted)) {
    // The number given is the position in `opaque`, not in EGL's list. With alphas 8, 0, 0 the
    // first is skipped, the second gets 0 and the third gets 1.
    const GLConfigInfo info = describeEglConfig(d.egl, c, static_cast<int>(opaque.size()), true);  // window surfaces swap
    if (info.alpha != 0) continue;
    opaque.push_back(c);
    infos.push_back(info);
  }
  const int chosen = chooseConfig(parsePixelFormatAttributes(options.attributes), infos);
  if (chosen < 0) return fail("the compositor's EGL offers no opaque desktop OpenGL window configuration");
  const EGLConfig config = opaque[static_cast<size_t>(chosen)];

  auto impl = std::make_unique<Impl>();
  // Must be set before any return below, since ~Impl reads display->egl even when nothing else has
  // been made.
  impl->display = &d;
  impl->surface = surface;
  impl->config = infos[static_cast<size_t>(chosen)];
  // Contexts are created for the API bound to the thread, and EGL starts out with OpenGL ES.
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL cannot bind desktop OpenGL");
  // No version asked: Mesa gives its newest compatibility profile, with all of GL 1.x.
  const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                      EGL_NONE};
  impl->context = eglCreateContext(d.egl, config, EGL_NO_CONTEXT, contextAttributes);
  if (impl->context == EGL_NO_CONTEXT) return fail("eglCreateContext failed (" + eglErrorText() + ")");
  impl->window = wl_egl_window_create(surface, width, height);
  if (!impl->window) return fail("wl_egl_window_create failed");
  impl->eglSurface = eglCreatePlatformWindowSurface(d.egl, config, impl->window, nullptr);
  if (impl->eglSurface == EGL_NO_SURFACE) return fail("eglCreatePlatformWindowSurface failed (" + eglErrorText() + ")");
  impl->width = width;
  impl->height = height;
  // Needed before eglSwapInterval, which acts on the current context's surface. The new context is
  // still current when create() returns.
  if (eglMakeCurrent(d.egl, impl->eglSurface, impl->eglSurface, impl->context) != EGL_TRUE)
    return fail("eglMakeCurrent failed (" + eglErrorText() + ")");
  // The swap must never wait for the compositor: a hidden window gets no
  // frame callbacks, and the loop has the camera and GTK to serve. The
  // frame callbacks pace the host instead (readyForFrame).
  eglSwapInterval(d.egl, 0);
  return std::unique_ptr<WaylandEGLSurface>(new WaylandEGLSurface(std::move(impl)));
}

bool WaylandEGLSurface::makeCurrentContext() {
  return eglMakeCurrent(impl_->display->egl, impl_->eglSurface, impl_->eglSurface, impl_->context) == EGL_TRUE;
}

void WaylandEGLSurface::flushBuffer() {
  // Swapping needs this context to be current; if another one is, the call does nothing and asks
  // for no callback.
  if (eglGetCurrentContext() != impl_->context) return;
  // A second swap before the answer reuses the pending callback, so at most one is outstanding.
  if (!impl_->frame) {
    // Asked for before the swap, so that it goes with the swap's commit.
    impl_->frame = wl_surface_frame(impl_->surface);
    wl_callback_add_listener(impl_->frame, &Impl::kFrameListener, impl_.get());
  }
  eglSwapBuffers(impl_->display->egl, impl_->eglSurface);
}

glimvex::Size WaylandEGLSurface::size() const {
  return glimvex::Size{static_cast<float>(impl_->width), static_cast<float>(impl_->height)};
}

std::optional<GLConfigInfo> WaylandEGLSurface::pixelConfig() const { return impl_->config; }

bool WaylandEGLSurface::threadedDispatch() const { return impl_->display->threaded; }

void WaylandEGLSurface::resize(int width, int height) {
  if (width <= 0 || height <= 0 || (width == impl_->width && height == impl_->height)) return;
  impl_->width = width;
  impl_->height = height;
  // The arguments 0, 0 keep the top left corner in place. size() gives the new values at once,
  // while the buffer changes with later drawing. Empty or unchanged sizes were turned away above.
  wl_egl_window_resize(impl_->window, width, height, 0, 0);
}

bool WaylandEGLSurface::readyForFrame() const { return impl_->frame == nullptr; }

void WaylandEGLSurface::setFrameHandler(std::function<void()> handler) { impl_->frameHandler = std::move(handler); }

}  // namespace glimvex
