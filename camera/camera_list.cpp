#include "camera/camera_list.h"

#include "platform/gst_util.h"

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

}  // namespace glimvex
