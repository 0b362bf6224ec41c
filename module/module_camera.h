// The module's camera options from what a host hands over (ModuleCamera):
// inside the module only. The one crossing between the two (why there are
// two: module/ModuleConfig.h); every ModuleCamera field is carried over.
#pragma once

#include "camera/CameraOptions.h"
#include "module/ModuleConfig.h"

namespace glimvex {

CameraOptions cameraOptions(const ModuleCamera& camera);

}  // namespace glimvex
