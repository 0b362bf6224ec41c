// The monitors of an X display, for covering every one of them: RandR 1.5's
// monitors where the server has them, else Xinerama's heads, else the whole
// screen. A server that joins several X screens with Xinerama shows only its
// first screen to RandR, so there the heads count when there are more of them.
#pragma once

#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace glimvex {

struct X11Monitor {
  std::string name;  // RandR's monitor name ("HDMI-1"), or "head N"
  int x = 0, y = 0;
  int width = 0, height = 0;
};

// In root window coordinates. Monitors that cover exactly the same area
// (mirrored outputs) are one: a window there shows on all of them. Never
// empty for an open display.
std::vector<X11Monitor> x11Monitors(Display* display);

// Asks the server (RandR) to say when monitors may have changed: outputs
// plugged in or out, the screen's layout changed. False without RandR.
bool watchMonitorChanges(Display* display);
// Whether `event` is such a notice; Xlib's idea of the screen size follows it.
bool isMonitorChange(Display* display, XEvent& event);

}  // namespace glimvex
