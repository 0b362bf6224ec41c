// The cameras a user can choose from: the system's cameras as GStreamer's
// device monitor sees them (class "Video/Source"), behind a small interface
// so that the picker and the stored choice can be tried on any list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>

namespace glimvex {

struct CameraDevice {
  std::string name;        // the display name, as the user knows the camera
  std::string devicePath;  // the V4L2 node behind it, "" when there is none
};

class CameraDirectory {
 public:
  virtual ~CameraDirectory() = default;
  // The cameras present now, in the device monitor's order.
  virtual std::vector<CameraDevice> cameras() = 0;
};

// The system's cameras through a GstDeviceMonitor.
std::unique_ptr<CameraDirectory> systemCameraDirectory();

// The source strings the picker stores.
inline constexpr const char* kDefaultCameraSource = "default";
inline constexpr const char* kTestPatternSource = "test";
std::string sourceForCameraName(const std::string& name);  // "camera:NAME"
// The name in "camera:NAME", "" for other sources.
std::string cameraNameOfSource(const std::string& source);

struct CameraChoice {
  std::string label;
  std::string source;
  bool present = true;  // false: a stored camera that is not connected now
  std::string devicePath;  // a connected camera's V4L2 node, "" when it has none
};

// Whether a camera's display name is the name a user gave (camera:NAME):
// letter case does not count, as people type names the way they remember them.
bool cameraNameMatches(const std::string& displayName, const std::string& given);

// "the camera "X" is not connected" and what is: the names of `present`.
std::string cameraNotConnectedMessage(const std::string& given, const std::vector<CameraDevice>& present);

// "Default camera", the cameras by display name, "Test pattern". A `stored`
// camera that is not connected stays in the list, marked, so that opening
// the settings does not silently lose the user's choice.
std::vector<CameraChoice> cameraChoices(CameraDirectory& directory, const std::string& stored = "");

// Whether `source` names a camera of the directory (default and everything
// that is not a named camera count as present).
bool cameraPresent(CameraDirectory& directory, const std::string& source);

// The V4L2 node of a picker source: the named camera's, the first camera's
// for the default one; "" when there is none (test pattern, files, absent).
std::string devicePathForSource(CameraDirectory& directory, const std::string& source);

// What GStreamer tells of a device, shared with the capture's opening.
CameraDevice describeDevice(GstDevice* device);

}  // namespace glimvex
