// What the module offers a host about cameras, besides the module view's own
// camera reports: the system's camera list and the names of camera sources,
// for a camera picker and a stored camera choice, and the camera settings
// window. Nothing here shows the camera layer or GTK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module/camera_settings_window.h"

namespace glimvex {

struct CameraDevice {
  std::string name;        // the display name, as the user knows the camera
  std::string devicePath;  // the V4L2 node behind it, "" when there is none
  // The sizes it offers with their frame rates and formats, one a line
  // ("1280x720 at 30, 15 fps (YUY2, MJPEG)"), smallest first.
  std::vector<std::string> modes = {};
};

// The cameras a user can choose from, behind a small interface so that the
// picker and the stored choice can be tried on any list.
class CameraDirectory {
 public:
  virtual ~CameraDirectory() = default;
  // The cameras present now, in the device monitor's order.
  virtual std::vector<CameraDevice> cameras() = 0;
};

// The system's cameras through GStreamer's device monitor.
std::unique_ptr<CameraDirectory> systemCameraDirectory();

// The source strings the picker stores.
inline constexpr const char* kDefaultCameraSource = "default";
inline constexpr const char* kTestPatternSource = "test";
// The camera layer's own reading of "camera:NAME" (the frame source's), shown
// here without its header.
std::string sourceForCameraName(const std::string& name);  // "camera:NAME"
// The name in "camera:NAME", "" for other sources.
std::string cameraNameOfSource(const std::string& source);

struct CameraChoice {
  std::string label;
  std::string source;
  bool present = true;  // false: a stored camera that is not connected now
  std::string devicePath;  // a connected camera's V4L2 node, "" when it has none
};

// "Default camera", the cameras by display name, "Test pattern". A `stored`
// camera that is not connected stays in the list, marked, so that opening
// the settings does not silently lose the user's choice.
std::vector<CameraChoice> cameraChoices(CameraDirectory& directory, const std::string& stored = "");

// Whether `source` names a camera of the directory (default and everything
// that is not a named camera count as present). Names match without regard
// to letter case, as the frame source matches them.
bool cameraPresent(CameraDirectory& directory, const std::string& source);

// The V4L2 node of a picker source: the named camera's, the first camera's
// for the default one; "" when there is none (test pattern, files, absent).
std::string devicePathForSource(CameraDirectory& directory, const std::string& source);

}  // namespace glimvex
