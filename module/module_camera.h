// The module's camera options from what a host hands over (ModuleCamera):
// inside the module only.
#pragma once

#include "camera/CameraOptions.h"
#include "module/ModuleConfig.h"

namespace glimvex {

CameraOptions cameraOptions(const ModuleCamera& camera);

}  // namespace glimvex
