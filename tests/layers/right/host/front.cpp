// The host through the module and the platform only.
#include "module/GlimvexView.h"
#include "platform/log.h"
#include "host/session.h"
#include <gst/gst.h>
