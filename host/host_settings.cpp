/*
 * Reads and stores the host's camera choices in a GLib key file, and works out which camera source
 * a run shows. Loads start from defaults, which stand wherever the file or a key gives nothing
 * usable. Stores change single keys through editHostPreferences and turn its nonzero status into a
 * warning and a false result. Camera modes pass between struct and text through parseCameraMode
 * and cameraModeText, so a change to one needs the matching change in the other. The functions at
 * the end match sources and bare names against a CameraDirectory.
 */
#include "host/host_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/core/glib_util.h"
#include "platform/core/host_preferences.h"
#include "platform/core/i18n.h"
#include "platform/core/log.h"

namespace glimvex::host {

HostCameraSettings loadHostCameraSettings() {
  HostCameraSettings s;
  auto file = loadHostPreferences();
  if (!file) return s;
  glib::String source(g_key_file_get_string(file.get(), kCameraGroup, kCameraSourceKey, nullptr));
  // A missing key gives null, and an empty string counts as not stored; either way source stays
  // unset.
  if (source && *source.get()) s.source = source.get();
  GError* raw = nullptr;
  // GLib returns FALSE for a stored false and also for a missing or malformed key; only the error
  // tells them apart. Here both cases come out as false.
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
    // No source is kept as no key at all. The null error pointer lets the removal pass quietly
    // when the key was not there.
    if (settings.source)
      g_key_file_set_string(file, kCameraGroup, kCameraSourceKey, settings.source->c_str());
    else
      g_key_file_remove_key(file, kCameraGroup, kCameraSourceKey, nullptr);
    g_key_file_set_boolean(file, kCameraGroup, kKeepAspectKey, settings.keepAspect);
    g_key_file_set_boolean(file, kCameraGroup, kPublishCameraKey, settings.publishCamera);
  });
  if (status != 0) tellWarning(_("cannot save the camera choice in %s"), hostPreferencesPath().c_str());
  return status == 0;
}

namespace {
constexpr const char* kCameraModeGroup = "Camera mode";

// A key file key holds no '=', '[' or ']', no line break, and no space at
// its ends; such a source keeps no mode.
bool keyable(const std::string& source) {
  // The empty check has to come first: front() and back() need at least one character.
  return !source.empty() && source.find_first_of("=[]\n\r") == std::string::npos && source.front() != ' ' &&
         source.back() != ' ';
}
}  // namespace

std::optional<CameraMode> parseCameraMode(const std::string& text) {
  CameraMode m;
  if (text.empty()) return m;
  // For "1280x720@30" the '@' is at 8, size is "1280x720" and rate "30". For "@30" size is empty,
  // so width and height stay 0. Without '@' substr takes the whole text as the size.
  const size_t at = text.find('@');
  const std::string size = text.substr(0, at), rate = at == std::string::npos ? "" : text.substr(at + 1);
  auto whole = [](const std::string& t, int* into) {
    // At most five digits, so stoi cannot overflow an int. Signs and blanks are refused here, zero
    // by the test at the end.
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    *into = std::stoi(t);
    return *into > 0;
  };
  if (!size.empty()) {
    const size_t x = size.find('x');
    if (x == std::string::npos || !whole(size.substr(0, x), &m.width) || !whole(size.substr(x + 1), &m.height))
      return std::nullopt;
  }
  // An '@' promises a rate, so "1280x720@" is refused.
  if (at != std::string::npos && !whole(rate, &m.fps)) return std::nullopt;
  return m;
}

// A mode with nothing chosen gives "", which parseCameraMode reads back as the same mode.
std::string cameraModeText(const CameraMode& mode) {
  std::string text;
  if (mode.width > 0) text = std::to_string(mode.width) + "x" + std::to_string(mode.height);
  if (mode.fps > 0) text += "@" + std::to_string(mode.fps);
  return text;
}

std::vector<CameraMode> offeredCameraModes(const std::vector<std::string>& modes) {
  std::vector<CameraMode> out;
  for (const std::string& line : modes) {
    // "WxH at R1, R2 fps (FORMATS)", or "WxH (FORMATS)" without rates.
    CameraMode size;
    if (std::sscanf(line.c_str(), "%dx%d", &size.width, &size.height) != 2) continue;
    const size_t at = line.find(" at "), fps = line.find(" fps");
    // Without a rate list the size is offered once with fps 0, which leaves the rate to the
    // camera.
    if (at == std::string::npos || fps == std::string::npos || fps < at) {
      out.push_back(size);
      continue;
    }
    // In "1280x720 at 30, 15 fps" the " at " is at 8 and " fps" at 18, so six characters from 12
    // on are cut out: "30, 15".
    std::string rates = line.substr(at + 4, fps - at - 4);
    for (size_t from = 0; from < rates.size();) {
      const size_t comma = rates.find(',', from);
      CameraMode m = size;
      // atoi skips the blank after a comma and stops at the first character that is no digit: "
      // 15" gives 15, "29.97" gives 29.
      m.fps = std::atoi(rates.substr(from, comma - from).c_str());
      if (m.fps > 0) out.push_back(m);
      from = comma == std::string::npos ? rates.size() : comma + 1;
    }
  }
  return out;
}

CameraMode loadCameraMode(const std::string& source) {
  auto file = loadHostPreferences();
  if (!file || !keyable(source)) return {};
  glib::String text(g_key_file_get_string(file.get(), kCameraModeGroup, source.c_str(), nullptr));
  if (!text) return {};
  // Stored text that does not parse counts as no choice, so a damaged entry is no error for the
  // caller.
  return parseCameraMode(text.get()).value_or(CameraMode{});
}

bool storeCameraMode(const std::string& source, const CameraMode& mode) {
  if (!keyable(source)) return false;
  const int16_t status = editHostPreferences([&](GKeyFile* file) {
    if (mode.chosen())
      g_key_file_set_string(file, kCameraModeGroup, source.c_str(), cameraModeText(mode).c_str());
    else
      g_key_file_remove_key(file, kCameraModeGroup, source.c_str(), nullptr);
  });
  if (status != 0) tellWarning(_("cannot save the camera mode in %s"), hostPreferencesPath().c_str());
  return status == 0;
}

bool loadStoredMirror() {
  auto file = loadHostPreferences();
  if (!file) return true;
  GError* raw = nullptr;
  const gboolean mirror = g_key_file_get_boolean(file.get(), kCameraGroup, kMirrorKey, &raw);
  glib::Error err(raw);
  // Unlike the other switches this one defaults to true, so an error (no key, or no boolean in it)
  // has to give true.
  return err || mirror;
}

bool storeMirror(bool mirror) {
  const int16_t status =
      editHostPreferences([&](GKeyFile* file) { g_key_file_set_boolean(file, kCameraGroup, kMirrorKey, mirror); });
  if (status != 0) tellWarning(_("cannot save the mirror setting in %s"), hostPreferencesPath().c_str());
  return status == 0;
}

std::string cameraForRun(const std::optional<std::string>& option, const HostCameraSettings& stored,
                         CameraDirectory& directory) {
  // A source from the command line is returned as it is; whether it is connected is not looked up
  // here.
  if (option) return *option;
  if (!stored.source || *stored.source == kDefaultCameraSource) return "";
  if (cameraPresent(directory, *stored.source)) return *stored.source;
  tellWarning(_("the chosen camera \"%s\" is not connected; using the default camera"),
               cameraNameOfSource(*stored.source).c_str());
  return "";
}

std::optional<std::string> cameraOption(const std::string& given, CameraDirectory& directory, std::string* why) {
  // Paths, devices, URIs, camera:NAME and test:PATTERN all hold a '/' or a ':'.
  const bool bareName = given != kDefaultCameraSource && given != kTestPatternSource &&
                        given.find_first_of("/:") == std::string::npos;
  struct stat st {};
  // The file system is asked only about bare names, and a file wins over a camera of the same
  // name. lstat does not follow links, so a link whose target is gone counts as a file too.
  if (!bareName || ::lstat(given.c_str(), &st) == 0) return given;
  const std::string source = sourceForCameraName(given);
  if (cameraPresent(directory, source)) return source;
  if (why) {
    *why = glimvex::format(
        _("no camera and no file is called \"%s\" (glimvex --list-cameras lists the connected cameras, as --camera "
          "takes them)"),
        given.c_str());
  }
  return std::nullopt;
}

std::string cameraListing(CameraDirectory& directory, bool modes) {
  std::string out;
  // The directory is asked for its devices only when their modes are wanted. Otherwise the list is
  // empty, the search below finds nothing and no mode lines are written.
  const std::vector<CameraDevice> present = modes ? directory.cameras() : std::vector<CameraDevice>();
  for (const CameraChoice& c : cameraChoices(directory)) {
    const std::string name = cameraNameOfSource(c.source);
    if (name.empty()) continue;  // the default camera and the test pattern
    out += c.source + (c.devicePath.empty() ? "" : "\t" + c.devicePath) + "\n";
    // The first camera of the name is the one that opens.
    auto camera = std::find_if(present.begin(), present.end(), [&](const CameraDevice& d) { return d.name == name; });
    if (camera != present.end())
      for (const std::string& mode : camera->modes) out += "\t" + mode + "\n";
  }
  return out;
}

}  // namespace glimvex::host
