// The camera reaching for a window.
#include "platform/x11/x11_window.h"
