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
};

// What GStreamer tells of a device.
VideoSourceDevice describeDevice(GstDevice* device);

// The cameras present now, in the device monitor's order.
std::vector<VideoSourceDevice> presentVideoSources();

}  // namespace glimvex
