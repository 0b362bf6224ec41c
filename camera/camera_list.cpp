/*
 * Turns what GStreamer's device monitor reports into plain strings, and compares camera names. A
 * scan runs from presentVideoSources through describeDevice, once per device, to cameraModes,
 * which folds the device's caps into one line per picture size. The results hold copies, so they
 * outlive the GStreamer objects they were read from. The two name helpers work on such results and
 * start no scan of their own.
 */
#include "camera/camera_list.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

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
      // A value outside /dev/ is passed over and the next key tried. The path belongs to props, so
      // it is copied before props is freed.
      if (path && g_str_has_prefix(path, "/dev/")) {
        d.devicePath = path;
        break;
      }
    }
    gst_structure_free(props);
  }
  if (GstCaps* caps = gst_device_get_caps(device)) {
    d.modes = cameraModes(caps);
    gst_caps_unref(caps);
  }
  return d;
}

std::vector<std::string> cameraModes(const GstCaps* caps) {
  struct Mode {
    std::set<int, std::greater<int>> rates;  // whole frames per second, fastest first
    std::vector<std::string> formats;
  };
  std::map<std::pair<int, int>, Mode> bySize;  // by area, then width: smallest first
  auto addRate = [](Mode& m, const GValue* v) {
    if (GST_VALUE_HOLDS_FRACTION(v) && gst_value_get_fraction_denominator(v) > 0) {
      const int n = gst_value_get_fraction_numerator(v), d = gst_value_get_fraction_denominator(v);
      // Rounds to the nearest whole rate: 30000/1001 gives (30000 + 500) / 1001 = 30, and 15/2
      // gives 16 / 2 = 8.
      if (n > 0) m.rates.insert((n + d / 2) / d);
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
      // Only the top of a range is listed, standing for the slower rates below it.
      const GValue* top = gst_value_get_fraction_range_max(v);
      if (top && gst_value_get_fraction_denominator(top) > 0)
        m.rates.insert(gst_value_get_fraction_numerator(top) / gst_value_get_fraction_denominator(top));
    }
  };
  for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    int width = 0, height = 0;
    // A size given as a range or a list is not a plain int, so such an entry is left out.
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) continue;
    // Entries of the same size share one Mode, so their rates and formats merge into a single
    // line.
    Mode& m = bySize[{width * height, width}];
    const char* name = gst_structure_get_name(s);
    const char* raw = gst_structure_get_string(s, "format");
    const std::string format = std::strcmp(name, "image/jpeg") == 0 ? "MJPEG" : raw ? raw : "raw";
    // Formats keep the order in which the caps first name them, without repeats.
    if (std::find(m.formats.begin(), m.formats.end(), format) == m.formats.end()) m.formats.push_back(format);
    const GValue* rate = gst_structure_get_value(s, "framerate");
    // The framerate field may hold a list, a single fraction or a range; addRate sorts out the
    // last two.
    if (rate && GST_VALUE_HOLDS_LIST(rate)) {
      for (guint k = 0; k < gst_value_list_get_size(rate); ++k) addRate(m, gst_value_list_get_value(rate, k));
    } else if (rate) {
      addRate(m, rate);
    }
  }
  std::vector<std::string> out;
  for (const auto& [key, m] : bySize) {
    // The key holds area and width, so the height comes back by division: 921600 / 1280 = 720.
    const int width = key.second, height = key.first / key.second;
    std::string line = std::to_string(width) + "x" + std::to_string(height);
    if (!m.rates.empty()) {
      line += " at ";
      bool first = true;
      for (int r : m.rates) {
        line += (first ? "" : ", ") + std::to_string(r);
        first = false;
      }
      line += " fps";
    }
    line += " (";
    for (size_t k = 0; k < m.formats.size(); ++k) line += (k ? ", " : "") + m.formats[k];
    out.push_back(line + ")");
  }
  return out;
}

std::vector<VideoSourceDevice> presentVideoSources() {
  std::vector<VideoSourceDevice> out;
  if (!gst::ensureInitialised()) return out;
  gst::Object<GstDeviceMonitor> monitor(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  // The monitor is never started, so this call probes for the devices itself. The list and a
  // reference to each device in it are ours to release.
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
  // Folding evens out letter case but does not normalise: an accented letter stored as one code
  // point still differs from the same letter stored as base plus accent.
  gst::String a(g_utf8_casefold(displayName.c_str(), static_cast<gssize>(displayName.size())));
  gst::String b(g_utf8_casefold(given.c_str(), static_cast<gssize>(given.size())));
  return a && b && std::strcmp(a.get(), b.get()) == 0;
}

std::string cameraNotConnectedMessage(const std::string& given, const std::vector<VideoSourceDevice>& present) {
  std::string message = "the camera \"" + given + "\" is not connected";
  if (present.empty()) return message + " (no camera is)";
  message += "; connected: ";
  // The first name gets just an opening quote, later ones a comma before it, giving "A", "B".
  for (size_t i = 0; i < present.size(); ++i) message += (i ? ", \"" : "\"") + present[i].name + "\"";
  return message;
}

}  // namespace glimvex
