// The view base of the gl room, and pictures.
#include "platform/gl/opengl_view.h"
#include "platform/media/image.h"
#include "simulation/BugWorld.h"
