// camera/ may not use render/.
#include <render/GlimvexOpenGLView.h>
