// Opening a frame source in a test, with the reason of the last failure kept
// for the assertion messages.
#pragma once

#include <memory>
#include <string>

#include "camera/GlimvexVideoInput.h"

namespace glimvex::test {

inline std::string& lastOpenError() {
  static std::string why;
  return why;
}

inline std::unique_ptr<GlimvexVideoInput> openCamera(const CameraOptions& options) {
  return GlimvexVideoInput::init(options, &lastOpenError());
}

}  // namespace glimvex::test
