/*
 * Builds the list of screen areas to cover from two sources, and tells when it may be stale.
 * x11Monitors() asks RandR and Xinerama, takes the longer list, drops empty and repeated areas,
 * and falls back to the whole screen when nothing is left. For changes, watchMonitorChanges()
 * selects the RandR events and isMonitorChange() picks them out of the event stream.
 */
#include "platform/x11/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace glimvex {
namespace {

std::vector<X11Monitor> randrMonitors(Display* display) {
  std::vector<X11Monitor> out;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor)) return out;
  // The monitor requests came with RandR 1.5; for 1.4 the empty list leaves the choice to
  // Xinerama.
  if (major < 1 || (major == 1 && minor < 5)) return out;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  for (int i = 0; monitors && i < count; ++i) {
    X11Monitor m;
    if (char* name = monitors[i].name ? XGetAtomName(display, monitors[i].name) : nullptr) {
      m.name = name;
      XFree(name);
    }
    m.x = monitors[i].x;
    m.y = monitors[i].y;
    m.width = monitors[i].width;
    m.height = monitors[i].height;
    out.push_back(m);
  }
  if (monitors) XRRFreeMonitors(monitors);
  return out;
}

std::vector<X11Monitor> xineramaHeads(Display* display) {
  std::vector<X11Monitor> out;
  int event = 0, error = 0;
  if (!XineramaQueryExtension(display, &event, &error) || !XineramaIsActive(display)) return out;
  int count = 0;
  XineramaScreenInfo* heads = XineramaQueryScreens(display, &count);
  for (int i = 0; heads && i < count; ++i)
    out.push_back({"head " + std::to_string(i), heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height});
  if (heads) XFree(heads);
  return out;
}

}  // namespace

std::vector<X11Monitor> x11Monitors(Display* display) {
  std::vector<X11Monitor> found = randrMonitors(display);
  std::vector<X11Monitor> heads = xineramaHeads(display);
  // On a tie RandR's list stays, and with it the real monitor names; one RandR monitor against two
  // heads gives the heads.
  if (heads.size() > found.size()) found = std::move(heads);
  std::vector<X11Monitor> out;
  for (const X11Monitor& m : found) {
    if (m.width <= 0 || m.height <= 0) continue;
    // Position and size must both match: two outputs at 0,0 with 1920x1080 become one, but
    // 1280x720 at 0,0 stays separate.
    const bool same = std::any_of(out.begin(), out.end(), [&](const X11Monitor& o) {
      return o.x == m.x && o.y == m.y && o.width == m.width && o.height == m.height;
    });
    if (!same) out.push_back(m);
  }
  if (out.empty()) {
    const int screen = DefaultScreen(display);
    out.push_back({"screen", 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  }
  return out;
}

bool watchMonitorChanges(Display* display) {
  int event = 0, error = 0;
  if (!XRRQueryExtension(display, &event, &error)) return false;
  XRRSelectInput(display, DefaultRootWindow(display),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  return true;
}

// The server assigns extension event numbers at run time, so both types are measured from the base
// RandR reports. RRNotify carries the CRTC and output changes.
bool isMonitorChange(Display* display, XEvent& event) {
  int base = 0, error = 0;
  if (!XRRQueryExtension(display, &base, &error)) return false;
  if (event.type == base + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&event);
    return true;
  }
  return event.type == base + RRNotify;
}

}  // namespace glimvex
