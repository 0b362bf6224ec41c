// GStreamer's start-up, once per process. Its object owners are in
// platform/glib_util.h with the GLib ones.
#pragma once

#include "platform/glib_util.h"

namespace glimvex::gst {

// Initialises GStreamer once per process; false when the library cannot start.
bool ensureInitialised();

}  // namespace glimvex::gst
