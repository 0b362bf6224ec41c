// The front ends: each runs the module one way and returns the exit status.
// Each stops through platform/stop_signals.h, whose signals main() catches
// before any of them runs.
#pragma once

#include <string>

#include "host/options.h"

namespace glimvex::host {

// Offscreen through EGL, on virtual time, to pictures, a video and a dump.
// kReaderWentAwayStatus when the reader of a pipe it wrote to went away.
int runHeadless(const Options& options);

// What the shell makes of a death by SIGPIPE (128 + 13), as `cat` gets it.
inline constexpr int kReaderWentAwayStatus = 141;

// Our own window (full screen with --fullscreen), XScreenSaver's window
// (--window-id, $XSCREENSAVER_WINDOW) or the root window (--root), on the
// GLib main loop. When the window cannot be had and `fallbackMessage` is not
// null, nothing is shown and the reason lands there (for --auto).
int runX11(const Options& options, std::string* fallbackMessage = nullptr);

// Our own window on Wayland (full screen with --fullscreen). When the
// compositor cannot be reached or lacks what the window needs and `failure`
// is not null, nothing is shown and the reason lands there.
int runWayland(const Options& options, std::string* failure = nullptr);

// --saver on X11: every monitor covered until input (host/saver.h has the
// saver's core, which other display systems drive too).
int runX11Saver(const Options& options);

// --saver on Wayland: a layer surface on every output (host/saver_wayland.cpp).
// When the compositor cannot be reached and `failure` is not null, nothing is
// shown and the reason lands there; a compositor without the layer shell is
// an error of its own (status 1), since X11 windows beside it would cover
// nothing.
int runWaylandSaver(const Options& options, std::string* failure = nullptr);

// Only the configure sheet; the camera stays off.
int runConfigure(const Options& options);

// The camera source the settings window gives the module: it never opens, so
// changing settings does not switch the camera on and the module comes up in
// its no-camera mode. No GStreamer element reads the scheme, so the opening
// fails at once, before any device or file is touched.
inline constexpr char kNoCameraSource[] = "glimvex-no-camera://settings";

}  // namespace glimvex::host
