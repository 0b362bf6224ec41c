/*
 * Builds the list of cameras a user can choose from, and tells for a source string whether its
 * camera is present and which device node it has. Sources identify a camera by name, so the
 * lookups go from source to name and then through the directory's devices. The directory is asked
 * afresh on each call that needs it, as nothing is cached here.
 */
#include "module/cameras.h"

#include <algorithm>

#include "camera/camera_list.h"
#include "camera/source_resolver.h"
#include "platform/core/i18n.h"

namespace glimvex {
namespace {

class MonitorDirectory final : public CameraDirectory {
 public:
  std::vector<CameraDevice> cameras() override {
    std::vector<CameraDevice> out;
    for (const VideoSourceDevice& d : presentVideoSources()) out.push_back({d.name, d.devicePath, d.modes});
    return out;
  }
};

}  // namespace

std::unique_ptr<CameraDirectory> systemCameraDirectory() { return std::make_unique<MonitorDirectory>(); }

std::vector<CameraChoice> cameraChoices(CameraDirectory& directory, const std::string& stored) {
  std::vector<CameraChoice> out;
  out.push_back({_("Default camera"), kDefaultCameraSource, true, ""});
  const std::vector<CameraDevice> present = directory.cameras();
  for (const CameraDevice& d : present) {
    const std::string source = sourceForCameraName(d.name);
    // Two cameras of one model share a name; the first one is the one opened.
    if (std::none_of(out.begin(), out.end(), [&](const CameraChoice& c) { return c.source == source; }))
      out.push_back({d.name, source, true, d.devicePath});
  }
  // A stored camera that is absent keeps an entry, marked false, so that the user's choice does
  // not vanish from the list while it is unplugged.
  const std::string storedName = cameraNameOfSource(stored);
  if (!storedName.empty() && std::none_of(out.begin(), out.end(), [&](const CameraChoice& c) {
        return c.source == stored;
      }))
    out.push_back({glimvex::format(_("%s (not connected)"), storedName.c_str()), stored, false, ""});
  out.push_back({_("Test pattern"), kTestPatternSource, true, ""});
  return out;
}

bool cameraPresent(CameraDirectory& directory, const std::string& source) {
  const std::string name = cameraNameOfSource(source);
  // No camera name means nothing to look up, so the source counts as present.
  if (name.empty()) return true;
  const std::vector<CameraDevice> present = directory.cameras();
  return std::any_of(present.begin(), present.end(),
                     [&](const CameraDevice& d) { return cameraNameMatches(d.name, name); });
}

std::string devicePathForSource(CameraDirectory& directory, const std::string& source) {
  // A node path is returned as given, without checking that it exists.
  if (source.rfind("/dev/", 0) == 0) return source;
  const std::string name = cameraNameOfSource(source);
  if (name.empty() && !source.empty() && source != kDefaultCameraSource) return {};
  // An empty name can only mean the default camera here, so the first device wins.
  for (const CameraDevice& d : directory.cameras())
    if (name.empty() || cameraNameMatches(d.name, name)) return d.devicePath;
  return {};
}

}  // namespace glimvex
