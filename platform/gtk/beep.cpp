#include "platform/gtk/beep.h"

#include <gdk/gdk.h>

namespace glimvex {
namespace {

std::function<void()>& handler() {
  static std::function<void()> h;
  return h;
}

}  // namespace

void setBeepHandler(std::function<void()> h) { handler() = std::move(h); }

void beep() {
  if (handler()) {
    handler()();
    return;
  }
  // gdk_display_get_default() is only non-null once GTK has opened a display
  // (the configure sheet does that); without one there is no bell to ring,
  // and a headless run must not ring the terminal either.
  if (GdkDisplay* display = gdk_display_get_default()) {
    gdk_display_beep(display);
    gdk_display_flush(display);
  }
}

}  // namespace glimvex
