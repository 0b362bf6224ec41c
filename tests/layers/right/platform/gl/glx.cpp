// GLX surfaces live on our X11 windows.
#include "platform/x11/x11_window.h"
#include "platform/core/log.h"
