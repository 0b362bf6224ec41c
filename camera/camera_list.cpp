#include "camera/camera_list.h"

#include <cstring>

#include "platform/media/gst_util.h"

namespace glimvex {

VideoSourceDevice describeDevice(GstDevice* device) {
  VideoSourceDevice d;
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

std::vector<VideoSourceDevice> presentVideoSources() {
  std::vector<VideoSourceDevice> out;
  if (!gst::ensureInitialised()) return out;
  gst::Object<GstDeviceMonitor> monitor(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  for (GList* l = devices; l; l = l->next) out.push_back(describeDevice(GST_DEVICE(l->data)));
  g_list_free_full(devices, gst_object_unref);
  return out;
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

std::string cameraNotConnectedMessage(const std::string& given, const std::vector<VideoSourceDevice>& present) {
  std::string message = "the camera \"" + given + "\" is not connected";
  if (present.empty()) return message + " (no camera is)";
  message += "; connected: ";
  for (size_t i = 0; i < present.size(); ++i) message += (i ? ", \"" : "\"") + present[i].name + "\"";
  return message;
}

}  // namespace glimvex
