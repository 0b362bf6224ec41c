// camera/ may not use the module.
#include "module/GlimvexView.h"
