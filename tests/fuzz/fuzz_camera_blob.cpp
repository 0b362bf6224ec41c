// The camera settings blob: decoding any bytes, and what decodes encodes back
// to the same settings.
#include <cstdint>
#include <cstdlib>

#include "camera/CameraSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UserData blob(data, data + size);
  const auto settings = glimvex::decodeCameraSettings(blob);
  if (!settings) return 0;
  const auto again = glimvex::decodeCameraSettings(glimvex::encodeCameraSettings(*settings));
  if (!again || again->values != settings->values || again->device.driver != settings->device.driver ||
      again->device.card != settings->device.card)
    std::abort();
  return 0;
}
