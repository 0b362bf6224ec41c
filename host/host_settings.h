// The host's own settings in host.conf (beside the camera settings blob):
// which camera to show, whether to keep the picture's proportions and
// whether to publish the picture as a camera. The
// command line overrides them for one run and never writes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "module/cameras.h"

namespace glimvex::host {

inline constexpr const char* kCameraGroup = "Camera";
inline constexpr const char* kCameraSourceKey = "source";
inline constexpr const char* kKeepAspectKey = "keepAspect";
inline constexpr const char* kMirrorKey = "mirror";
inline constexpr const char* kPublishCameraKey = "publishCamera";

struct HostCameraSettings {
  std::optional<std::string> source;  // a picker source: "default", "test", "camera:NAME"
  bool keepAspect = false;
  // Offer the picture to other programs as a PipeWire camera (as
  // --publish-camera does, under the default name).
  bool publishCamera = false;
};

// The mode to ask a camera for: all 0 is the camera's own choice.
struct CameraMode {
  int width = 0;
  int height = 0;
  int fps = 0;
  bool operator==(const CameraMode&) const = default;
  bool chosen() const { return width > 0 || fps > 0; }
};

// "1280x720@30", "1280x720", "@30", "" (the camera's own choice), as host.conf
// keeps a mode; null for other text.
std::optional<CameraMode> parseCameraMode(const std::string& text);
std::string cameraModeText(const CameraMode& mode);
// The modes a CameraDevice lists ("1280x720 at 30, 15 fps (YUY2, MJPEG)"),
// one per size and rate, in the list's order.
std::vector<CameraMode> offeredCameraModes(const std::vector<std::string>& modes);

// Each camera's mode is kept under its own name, as its controls are: in
// host.conf's group "Camera mode" under the picker source ("camera:NAME",
// "default", "/dev/video2"). Storing the camera's own choice removes the
// entry; every other entry stays.
CameraMode loadCameraMode(const std::string& source);
bool storeCameraMode(const std::string& source, const CameraMode& mode);

// What host.conf holds now; empty settings when it is missing or unreadable.
HostCameraSettings loadHostCameraSettings();
// Written atomically; every other entry of host.conf stays. False on failure.
bool storeHostCameraSettings(const HostCameraSettings& settings);

// Whether the picture is shown as in a looking glass (the m key stores it);
// true unless host.conf says false. Storing leaves every other entry as it is.
bool loadStoredMirror();
bool storeMirror(bool mirror);

// This run's camera source: `option` (--camera) when given; else the stored
// choice when that camera is connected; else the default camera, with one log
// line when a stored camera is missing. "" stands for the default camera.
std::string cameraForRun(const std::optional<std::string>& option, const HostCameraSettings& stored,
                         CameraDirectory& directory);

// What a --camera value stands for. Sources pass as they are; a bare name
// that is no file ("HD Webcam C270") is taken as the connected camera of that
// name, "camera:NAME". Null, with the reason and how to list the cameras in
// *why, when no camera has that name.
std::optional<std::string> cameraOption(const std::string& given, CameraDirectory& directory, std::string* why);

// --list-cameras: the cameras the settings window lists, one a line as
// --camera takes them, "camera:NAME", with the device behind it after a tab
// when it has one.
// With `modes` (--list-cameras --verbose), each camera's sizes, frame rates
// and formats follow it, one a line after a tab, as --camera-size and
// --camera-fps take them.
std::string cameraListing(CameraDirectory& directory, bool modes = false);

}  // namespace glimvex::host
