// The system's cameras as GStreamer's device monitor sees them (class
// "Video/Source"): what the frame source resolves "camera:NAME" with, and what
// the module's camera list (module/cameras.h) is made from.
#pragma once

#include <string>
#include <vector>

#include <gst/gst.h>

namespace glimvex {

struct VideoSourceDevice {
  std::string name;        // the display name, as the user knows the camera
  std::string devicePath;  // the V4L2 node behind it, "" when there is none
  // The picture sizes it offers, largest last, each with its frame rates and
  // formats: "1280x720 at 30, 15 fps (YUY2, MJPEG)"; empty when it says none.
  std::vector<std::string> modes;
};

// The modes of a device's caps, as VideoSourceDevice::modes lists them.
std::vector<std::string> cameraModes(const GstCaps* caps);

// What GStreamer tells of a device.
VideoSourceDevice describeDevice(GstDevice* device);

// The cameras present now, in the device monitor's order.
std::vector<VideoSourceDevice> presentVideoSources();

// Whether a camera's display name is the name a user gave (camera:NAME):
// letter case does not count, as people type names the way they remember them.
bool cameraNameMatches(const std::string& displayName, const std::string& given);

// "the camera "X" is not connected" and what is: the names of `present`.
std::string cameraNotConnectedMessage(const std::string& given, const std::vector<VideoSourceDevice>& present);

}  // namespace glimvex
