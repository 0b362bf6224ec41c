/*
 * Delivers queued X events to a handler from the GLib main loop, notes X errors instead of letting
 * them end the process, creates a top-level window and reads facts about others. GLib calls
 * prepare, check and dispatch, which lead to dispatchPending(), where the queue is drained. Error
 * traps form a stack through a shared static pointer, so they must go in reverse order of
 * creation. The virtual root and window manager lookups both rest on windowProperty().
 */
#include "platform/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <cstdlib>

namespace glimvex {

// `base` must stay first: GLib allocates the block and hands back a GSource pointer, which the
// callbacks cast to Source. No constructor runs, so the fields are filled in by hand.
struct X11EventSource::Source {
  GSource base;
  X11EventSource* owner;
  GPollFD fd;
};

namespace {

// Events may already sit in Xlib's queue, read from the socket during some earlier round trip.
// Polling the descriptor would sleep on them, so the queue is asked first; a timeout of -1 sets no
// time limit on the poll.
gboolean onPrepare(GSource* source, gint* timeout) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  *timeout = -1;
  // XPending also flushes our own requests, so the server sees them before we sleep.
  return XPending(s->owner->display()) > 0;
}

gboolean onCheck(GSource* source) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  // A readable descriptor may bring only a reply or an error, so dispatch waits until XPending
  // finds a real event.
  if (s->fd.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) return XPending(s->owner->display()) > 0;
  return FALSE;
}

gboolean onDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  s->owner->dispatchPending();
  return G_SOURCE_CONTINUE;
}

// GLib takes the table by a non-const pointer; it is never written.
GSourceFuncs* eventSourceFuncs() {
  static GSourceFuncs funcs = {onPrepare, onCheck, onDispatch, nullptr, nullptr, nullptr};
  return &funcs;
}

}  // namespace

X11EventSource::X11EventSource(Display* display, Handler handler) : display_(display), handler_(std::move(handler)) {
  source_ = reinterpret_cast<Source*>(g_source_new(eventSourceFuncs(), sizeof(Source)));
  source_->owner = this;
  source_->fd.fd = ConnectionNumber(display_);
  source_->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  g_source_add_poll(&source_->base, &source_->fd);
  g_source_set_name(&source_->base, "glimvex X11 events");
  g_source_attach(&source_->base, nullptr);
}

X11EventSource::~X11EventSource() {
  // Destroying detaches the source from the main context, so no callback can reach `owner` later;
  // the unref then drops the reference g_source_new gave.
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
}

void X11EventSource::dispatchPending() {
  // XNextEvent blocks on an empty queue, so the count is asked again before each read. This also
  // picks up events the handler caused.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handler_(event);
  }
}

using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);

struct X11ErrorTrap::Handler {
  static int onError(Display*, XErrorEvent* event) {
    X11ErrorTrap* trap = X11ErrorTrap::current_;
    // Later errors are often consequences of the first. If BadWindow (3) is followed by
    // BadDrawable (9), code_ stays 3.
    if (trap && trap->code_ == 0) {
      trap->code_ = event->error_code;
      trap->resource_ = event->resourceid;
    }
    return 0;
  }
};

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(current_) {
  if (display_) XSync(display_, False);
  previous_ = reinterpret_cast<void*>(XSetErrorHandler(&Handler::onError));
  current_ = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  // Must come before the handler is put back, or late errors from this trap's requests would go to
  // the previous handler.
  if (display_) XSync(display_, False);
  XSetErrorHandler(reinterpret_cast<XErrorHandlerFunction>(previous_));
  current_ = outer_;
}

int X11ErrorTrap::error() {
  // Without a display there is no round trip, and the answer covers only errors Xlib has already
  // read.
  if (display_) XSync(display_, False);
  return code_;
}

void X11ErrorTrap::reset() {
  // Zero is what lets onError note an error again.
  code_ = 0;
  resource_ = 0;
}

X11TopLevel createTopLevelWindow(Display* display, int screen, unsigned long visualId, int depth, int width,
                                 int height, const std::string& title, unsigned long wmDeleteAtom) {
  X11TopLevel made;
  XVisualInfo wanted{};
  wanted.visualid = visualId;
  wanted.screen = screen;
  int count = 0;
  XVisualInfo* found = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
  if (!found) return made;
  // The Visual belongs to the display, not to the returned array, so it outlives the XFree.
  Visual* visual = found->visual;
  XFree(found);
  const Window root = RootWindow(display, screen);
  made.colormap = XCreateColormap(display, root, visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.colormap = made.colormap;
  attributes.background_pixel = BlackPixel(display, screen);
  // With a visual or depth unlike the root's, an inherited border or colormap gives BadMatch, so
  // both are set explicitly.
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask;
  made.window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                              depth, InputOutput, visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask,
                              &attributes);
  XStoreName(display, made.window, title.c_str());
  // XStoreName writes the title as type STRING; this second property marks the same bytes as
  // UTF-8. Its length counts bytes, not characters.
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, made.window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XClassHint hint{const_cast<char*>("glimvex"), const_cast<char*>("Glimvex")};
  XSetClassHint(display, made.window, &hint);
  Atom wmDelete = wmDeleteAtom;
  XSetWMProtocols(display, made.window, &wmDelete, 1);
  return made;
}

std::optional<X11WindowInfo> windowInfo(Display* display, unsigned long window) {
  XWindowAttributes attributes{};
  X11ErrorTrap trap(display);
  const Status ok = XGetWindowAttributes(display, window, &attributes);
  // error() makes the round trip and must run while the trap lives; a vanished window gives
  // BadWindow here.
  if (trap.error() != 0 || !ok) return std::nullopt;
  X11WindowInfo info;
  info.width = attributes.width;
  info.height = attributes.height;
  info.screen = XScreenNumberOfScreen(attributes.screen);
  info.visualId = XVisualIDFromVisual(attributes.visual);
  return info;
}

std::optional<unsigned long> windowProperty(Display* display, unsigned long window, const char* property) {
  const Atom atom = XInternAtom(display, property, True);
  if (atom == None) return std::nullopt;  // nobody ever set it
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) !=
          Success ||
      !data)
    return std::nullopt;
  std::optional<unsigned long> found;
  // Xlib returns format 32 items as C longs, hence the read as Window, even where a long has 64
  // bits. A property of another type yields no items.
  if (type == XA_WINDOW && format == 32 && items == 1) found = *reinterpret_cast<Window*>(data);
  XFree(data);
  return found;
}

unsigned long virtualRootWindow(std::string* error) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    *error = std::string("cannot open X display ") + (name ? name : "(DISPLAY is not set)");
    return 0;
  }
  Window found = DefaultRootWindow(d);
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, found, &rootReturn, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (std::optional<unsigned long> vroot = windowProperty(d, children[i], "__SWM_VROOT")) {
        // The result is the window ID stored in the property, and the first child holding one
        // wins; with none, the real root stays.
        found = *vroot;
        break;
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return found;
}

bool hasWindowManager(Display* display) {
  return windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").has_value();
}

}  // namespace glimvex
