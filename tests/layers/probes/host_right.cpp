// host/ may use the module and the platform layer.
#include "module/GlimvexView.h"
#include <platform/core/run_loop.h>
#include "../module/choices.h"
