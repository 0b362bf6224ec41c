// The host's own settings in host.conf (beside the camera settings blob):
// which camera to show, whether to keep the picture's proportions and
// whether to publish the picture as a camera. The
// command line overrides them for one run and never writes them.
#pragma once

#include <optional>
#include <string>

#include "module/cameras.h"

namespace glimvex::host {

inline constexpr const char* kCameraGroup = "Camera";
inline constexpr const char* kCameraSourceKey = "source";
inline constexpr const char* kKeepAspectKey = "keepAspect";
inline constexpr const char* kPublishCameraKey = "publishCamera";

struct HostCameraSettings {
  std::optional<std::string> source;  // a picker source: "default", "test", "camera:NAME"
  bool keepAspect = false;
  // Offer the picture to other programs as a PipeWire camera (as
  // --publish-camera does, under the default name).
  bool publishCamera = false;
};

// What host.conf holds now; empty settings when it is missing or unreadable.
HostCameraSettings loadHostCameraSettings();
// Written atomically; every other entry of host.conf stays. False on failure.
bool storeHostCameraSettings(const HostCameraSettings& settings);

// This run's camera source: `option` (--camera) when given; else the stored
// choice when that camera is connected; else the default camera, with one log
// line when a stored camera is missing. "" stands for the default camera.
std::string cameraForRun(const std::optional<std::string>& option, const HostCameraSettings& stored,
                         CameraDirectory& directory);

// --list-cameras: the cameras the settings window lists, one a line as
// --camera takes them, "camera:NAME", with the device behind it after a tab
// when it has one.
std::string cameraListing(CameraDirectory& directory);

}  // namespace glimvex::host
