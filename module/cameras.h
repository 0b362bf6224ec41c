// What the module offers a host about cameras, besides the module view's own
// camera reports: the system's camera list and the names of camera sources,
// for a camera picker and a stored camera choice, and the camera settings
// window. The list lives in camera/ because the frame source resolves
// "camera:NAME" with it; hosts include this header, never camera/.
#pragma once

#include "camera/camera_list.h"
#include "camera/camera_opening.h"
#include "module/camera_settings_window.h"
