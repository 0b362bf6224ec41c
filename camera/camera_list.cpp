#include "camera/camera_list.h"

#include <algorithm>
#include <cstring>

#include "platform/gst_util.h"

namespace glimvex {
namespace {

constexpr const char* kCameraPrefix = "camera:";

class MonitorDirectory final : public CameraDirectory {
 public:
  std::vector<CameraDevice> cameras() override {
    std::vector<CameraDevice> out;
    if (!gst::ensureInitialised()) return out;
    gst::Object<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor.get());
    for (GList* l = devices; l; l = l->next) out.push_back(describeDevice(GST_DEVICE(l->data)));
    g_list_free_full(devices, gst_object_unref);
    return out;
  }
};

}  // namespace

CameraDevice describeDevice(GstDevice* device) {
  CameraDevice d;
  gst::String name(gst_device_get_display_name(device));
  if (name) d.name = name.get();
  if (GstStructure* props = gst_device_get_properties(device)) {
    // Providers name the node differently across GStreamer versions.
    for (const char* key : {"api.v4l2.path", "device.path"}) {
      const gchar* path = gst_structure_get_string(props, key);
      if (path && g_str_has_prefix(path, "/dev/")) {
        d.devicePath = path;
        break;
      }
    }
    gst_structure_free(props);
  }
  return d;
}

std::unique_ptr<CameraDirectory> systemCameraDirectory() { return std::make_unique<MonitorDirectory>(); }

std::string sourceForCameraName(const std::string& name) { return kCameraPrefix + name; }

std::string cameraNameOfSource(const std::string& source) {
  return source.rfind(kCameraPrefix, 0) == 0 ? source.substr(std::string(kCameraPrefix).size()) : std::string();
}

bool cameraNameMatches(const std::string& displayName, const std::string& given) {
  if (displayName == given) return true;
  // Case folding reads UTF-8 only; a name that is not compares ASCII letters alone.
  if (!g_utf8_validate(displayName.data(), static_cast<gssize>(displayName.size()), nullptr) ||
      !g_utf8_validate(given.data(), static_cast<gssize>(given.size()), nullptr))
    return g_ascii_strcasecmp(displayName.c_str(), given.c_str()) == 0;
  gst::String a(g_utf8_casefold(displayName.c_str(), static_cast<gssize>(displayName.size())));
  gst::String b(g_utf8_casefold(given.c_str(), static_cast<gssize>(given.size())));
  return a && b && std::strcmp(a.get(), b.get()) == 0;
}

std::string cameraNotConnectedMessage(const std::string& given, const std::vector<CameraDevice>& present) {
  std::string message = "the camera \"" + given + "\" is not connected";
  if (present.empty()) return message + " (no camera is)";
  message += "; connected: ";
  for (size_t i = 0; i < present.size(); ++i) message += (i ? ", \"" : "\"") + present[i].name + "\"";
  return message;
}

std::vector<CameraChoice> cameraChoices(CameraDirectory& directory, const std::string& stored) {
  std::vector<CameraChoice> out;
  out.push_back({"Default camera", kDefaultCameraSource, true, ""});
  const std::vector<CameraDevice> present = directory.cameras();
  for (const CameraDevice& d : present) {
    const std::string source = sourceForCameraName(d.name);
    // Two cameras of one model share a name; the first one is the one opened.
    if (std::none_of(out.begin(), out.end(), [&](const CameraChoice& c) { return c.source == source; }))
      out.push_back({d.name, source, true, d.devicePath});
  }
  const std::string storedName = cameraNameOfSource(stored);
  if (!storedName.empty() && std::none_of(out.begin(), out.end(), [&](const CameraChoice& c) {
        return c.source == stored;
      }))
    out.push_back({storedName + " (not connected)", stored, false, ""});
  out.push_back({"Test pattern", kTestPatternSource, true, ""});
  return out;
}

bool cameraPresent(CameraDirectory& directory, const std::string& source) {
  const std::string name = cameraNameOfSource(source);
  if (name.empty()) return true;
  const std::vector<CameraDevice> present = directory.cameras();
  return std::any_of(present.begin(), present.end(),
                     [&](const CameraDevice& d) { return cameraNameMatches(d.name, name); });
}

std::string devicePathForSource(CameraDirectory& directory, const std::string& source) {
  if (source.rfind("/dev/", 0) == 0) return source;
  const std::string name = cameraNameOfSource(source);
  if (name.empty() && !source.empty() && source != kDefaultCameraSource) return {};
  for (const CameraDevice& d : directory.cameras())
    if (name.empty() || cameraNameMatches(d.name, name)) return d.devicePath;
  return {};
}

}  // namespace glimvex
