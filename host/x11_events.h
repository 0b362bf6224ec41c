// X11 events on the GLib main loop: a GSource that watches the connection's
// file descriptor, so that X events, GTK, GStreamer's bus and the timers are
// all served by one loop.
#pragma once

#include <functional>
#include <memory>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace glimvex::host {

class X11EventSource {
 public:
  using Handler = std::function<void(XEvent& event)>;
  // Attached to the default main context; every pending event of `display`
  // goes to `handler`. Detached when destroyed.
  X11EventSource(Display* display, Handler handler);
  ~X11EventSource();
  X11EventSource(const X11EventSource&) = delete;
  X11EventSource& operator=(const X11EventSource&) = delete;

  // Handles whatever is queued now (events read while drawing, for example).
  void dispatchPending();
  Display* display() const { return display_; }

  struct Source;  // the GSource, defined with its callbacks

 private:
  Display* display_;
  Handler handler_;
  Source* source_ = nullptr;
};

// X errors end a process by default. While a trap is installed, errors are
// counted instead and the last one is kept; the host then ends cleanly.
class XErrorWatch {
 public:
  XErrorWatch();
  ~XErrorWatch();
  XErrorWatch(const XErrorWatch&) = delete;
  XErrorWatch& operator=(const XErrorWatch&) = delete;
  // The error code of the first error seen since the last reset; 0 if none.
  static int firstError();
  static unsigned long firstErrorResource();
  static void reset();
};

}  // namespace glimvex::host
