/*
 * Feeds an X connection into the default GLib main context: Xlib's queue is asked before the loop
 * sleeps, the socket after it, and dispatch drains the queue into the handler. Separately, a
 * process-wide X error handler keeps the first error in file-level variables until a reset.
 */
#include "host/x11_events.h"

#include <X11/Xlib.h>
#include <glib.h>

namespace glimvex::host {

// GLib allocates this block and hands it back as a GSource*, so base must stay first for the casts
// to hold.
struct X11EventSource::Source {
  GSource base;
  X11EventSource* owner;
  GPollFD fd;
};

namespace {

// Events Xlib has already read leave the socket quiet, so polling alone would sleep on them.
gboolean onPrepare(GSource* source, gint* timeout) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  *timeout = -1;
  // XPending also flushes our own requests, so the server sees them before we sleep.
  return XPending(s->owner->display()) > 0;
}

// A readable socket may hold no complete event yet, so XPending has the last word.
gboolean onCheck(GSource* source) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  if (s->fd.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) return XPending(s->owner->display()) > 0;
  return FALSE;
}

gboolean onDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  s->owner->dispatchPending();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {onPrepare, onCheck, onDispatch, nullptr, nullptr, nullptr};

int gFirstError = 0;
unsigned long gFirstResource = 0;
int (*gPrevious)(Display*, XErrorEvent*) = nullptr;

int onXError(Display*, XErrorEvent* event) {
  if (gFirstError == 0) {
    gFirstError = event->error_code;
    gFirstResource = event->resourceid;
  }
  return 0;
}

}  // namespace

X11EventSource::X11EventSource(Display* display, Handler handler) : display_(display), handler_(std::move(handler)) {
  source_ = reinterpret_cast<Source*>(g_source_new(&kFuncs, sizeof(Source)));
  source_->owner = this;
  source_->fd.fd = ConnectionNumber(display_);
  source_->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  g_source_add_poll(&source_->base, &source_->fd);
  g_source_set_name(&source_->base, "glimvex X11 events");
  g_source_attach(&source_->base, nullptr);
}

X11EventSource::~X11EventSource() {
  // Destroying detaches the source, so no callback reaches the dead owner; the unref then drops
  // the reference from g_source_new.
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
}

void X11EventSource::dispatchPending() {
  // Asked again each round, since XNextEvent blocks on an empty queue.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handler_(event);
  }
}

XErrorWatch::XErrorWatch() {
  reset();
  gPrevious = XSetErrorHandler(&onXError);
}
XErrorWatch::~XErrorWatch() { XSetErrorHandler(gPrevious); }
int XErrorWatch::firstError() { return gFirstError; }
unsigned long XErrorWatch::firstErrorResource() { return gFirstResource; }
void XErrorWatch::reset() {
  gFirstError = 0;
  gFirstResource = 0;
}

}  // namespace glimvex::host
