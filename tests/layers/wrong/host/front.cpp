// A host file that reaches into the camera.
#include "camera/GlimvexVideoInput.h"
#include "module/GlimvexView.h"
