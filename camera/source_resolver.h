// Turns the user's source string into what the pipeline is built from.
#pragma once

#include <string>

namespace glimvex {

enum class SourceKind {
  DefaultCamera,  // "" or "default"
  NamedCamera,    // "camera:NAME": the system's camera with that display name
  V4l2Device,     // a device node such as /dev/video0
  VideoFile,      // a local file that is not a still picture: played in a loop
  StillImage,     // a local picture, held with imagefreeze
  Uri,            // a non-file URI handed to uridecodebin
  TestPattern,    // videotestsrc
  Invalid,        // see ResolvedSource::error
};

struct ResolvedSource {
  SourceKind kind = SourceKind::Invalid;
  std::string location;  // device path, camera name, file URI (files and pictures) or URI
  std::string path;      // local file or device path, empty for other URIs
  int pattern = 0;       // videotestsrc pattern value
  bool moving = false;   // test pattern scrolls
  std::string error;     // why the source cannot be used, for the user
};

// The form of a source that names one of the system's cameras.
inline constexpr const char* kCameraSourcePrefix = "camera:";
std::string sourceForCameraName(const std::string& name);  // "camera:NAME"
// The name in "camera:NAME", "" for other sources.
std::string cameraNameOfSource(const std::string& source);

// Looks at the file system and the installed GStreamer plug-ins, so that the
// common mistakes (a missing file, a typo in a URI scheme) fail at once.
ResolvedSource resolveSource(const std::string& source);

}  // namespace glimvex
