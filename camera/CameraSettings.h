// The camera settings blob: what the camera's adjustable controls are set to,
// with the identity of the camera they belong to. The bytes are opaque to
// everyone but this file; they travel as UserData.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "camera/CameraControls.h"

// The camera's channel settings in transit: opaque bytes.
using UserData = std::vector<unsigned char>;

namespace glimvex {

struct CameraSettings {
  DeviceIdentity device;
  std::vector<std::pair<uint32_t, int32_t>> values;  // control id, value
};

UserData encodeCameraSettings(const CameraSettings& settings);
// Nothing for bytes that are not a settings blob of this program.
std::optional<CameraSettings> decodeCameraSettings(const UserData& blob);

// The current values of every adjustable control of the device.
CameraSettings captureCameraSettings(CameraControls& device);

// Hands the saved values back to the device, switches and menus (the auto and
// mode controls) first, so that a manual exposure is not refused because
// auto exposure was still on. A blob that is corrupt or from another camera is
// ignored; every value is checked against the device's own description before
// it reaches the device. Returns how many controls the device accepted.
int restoreCameraSettings(CameraControls& device, const UserData& blob);

}  // namespace glimvex
