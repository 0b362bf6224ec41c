#include "camera/GlimvexVideoInput.h"
#include "render/GlimvexOpenGLView.h"
