#include "host/host_settings.h"

#include <cstdio>

#include "platform/core/glib_util.h"
#include "platform/core/host_preferences.h"

namespace glimvex::host {

HostCameraSettings loadHostCameraSettings() {
  HostCameraSettings s;
  auto file = loadHostPreferences();
  if (!file) return s;
  glib::String source(g_key_file_get_string(file.get(), kCameraGroup, kCameraSourceKey, nullptr));
  if (source && *source.get()) s.source = source.get();
  GError* raw = nullptr;
  const gboolean keep = g_key_file_get_boolean(file.get(), kCameraGroup, kKeepAspectKey, &raw);
  glib::Error err(raw);
  s.keepAspect = !err && keep;
  GError* rawPublish = nullptr;
  const gboolean publish = g_key_file_get_boolean(file.get(), kCameraGroup, kPublishCameraKey, &rawPublish);
  glib::Error publishErr(rawPublish);
  s.publishCamera = !publishErr && publish;
  return s;
}

bool storeHostCameraSettings(const HostCameraSettings& settings) {
  const int16_t status = editHostPreferences([&](GKeyFile* file) {
    if (settings.source)
      g_key_file_set_string(file, kCameraGroup, kCameraSourceKey, settings.source->c_str());
    else
      g_key_file_remove_key(file, kCameraGroup, kCameraSourceKey, nullptr);
    g_key_file_set_boolean(file, kCameraGroup, kKeepAspectKey, settings.keepAspect);
    g_key_file_set_boolean(file, kCameraGroup, kPublishCameraKey, settings.publishCamera);
  });
  if (status != 0) std::fprintf(stderr, "glimvex: cannot save the camera choice in %s\n", hostPreferencesPath().c_str());
  return status == 0;
}

std::string cameraForRun(const std::optional<std::string>& option, const HostCameraSettings& stored,
                         CameraDirectory& directory) {
  if (option) return *option;
  if (!stored.source || *stored.source == kDefaultCameraSource) return "";
  if (cameraPresent(directory, *stored.source)) return *stored.source;
  std::fprintf(stderr, "glimvex: the chosen camera \"%s\" is not connected; using the default camera\n",
               cameraNameOfSource(*stored.source).c_str());
  return "";
}

std::string cameraListing(CameraDirectory& directory) {
  std::string out;
  for (const CameraChoice& c : cameraChoices(directory)) {
    if (cameraNameOfSource(c.source).empty()) continue;  // the default camera and the test pattern
    out += c.source + (c.devicePath.empty() ? "" : "\t" + c.devicePath) + "\n";
  }
  return out;
}

}  // namespace glimvex::host
