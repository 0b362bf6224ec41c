// The host through the module and the platform only.
#include "module/GlimvexView.h"
#include "platform/core/log.h"
#include "host/session.h"
#include <gst/gst.h>
