// Which display system our own window goes to: X11 or Wayland. Desktops
// often offer both (Xwayland), so the choice can be forced: --backend, else
// $GDK_BACKEND as GTK reads it (the first of "x11" and "wayland" it lists).
// Without either, Wayland when $WAYLAND_DISPLAY is set, else X11, so that
// $DISPLAY alone keeps the X11 path. XScreenSaver's windows (--root,
// --window-id) and -display are X11 always.
#pragma once

#include <string>

#include "host/options.h"

namespace glimvex::host {

enum class DisplaySystem { X11, Wayland };

struct DisplayChoice {
  DisplaySystem system = DisplaySystem::X11;
  // Asked for (an option or the environment): no falling back to the other.
  bool forced = false;
};

// `gdkBackend` and `waylandDisplay` are $GDK_BACKEND and $WAYLAND_DISPLAY,
// null when unset.
DisplayChoice chooseDisplaySystem(const Options& options, const char* gdkBackend, const char* waylandDisplay);

const char* displaySystemName(DisplaySystem system);

}  // namespace glimvex::host
