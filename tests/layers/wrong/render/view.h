// A lower layer that includes a higher one.
#include "module/GlimvexView.h"
