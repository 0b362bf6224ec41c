// camera/ may not use the module, even beside its own files.
#include "../module/GlimvexView.h"
