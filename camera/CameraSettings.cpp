/*
 * Stores a camera's control values as the text of a GLib key file, one group for the device
 * identity and one for the controls, and puts them back on a device. Saving runs
 * captureCameraSettings and then encodeCameraSettings; restoreCameraSettings decodes the bytes
 * itself, compares driver and card, and drops what the device does not accept before it sets
 * anything.
 */
#include "camera/CameraSettings.h"

#include "platform/core/glib_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace glimvex {
namespace {

constexpr const char* kCameraGroup = "Camera";
constexpr const char* kControlsGroup = "Controls";
// Decoding takes this number only, so raising it makes blobs written earlier count as no settings
// at all.
constexpr int kFormat = 1;
constexpr size_t kMaxBlobBytes = 64 * 1024;  // far above any camera's control set

using glib::KeyFile;

// Eight padded digits give keys of exactly 10 characters, the length idFromKey insists on:
// V4L2_CID_BRIGHTNESS becomes "0x00980900".
std::string keyFor(uint32_t id) {
  char buf[16];
  g_snprintf(buf, sizeof buf, "0x%08x", id);
  return buf;
}

std::optional<uint32_t> idFromKey(const char* key) {
  if (!g_str_has_prefix(key, "0x") || std::strlen(key) != 10) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(key + 2, &end, 16);
  if (!end || *end != '\0') return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::string stringOr(GKeyFile* k, const char* key) {
  glib::String v(g_key_file_get_string(k, kCameraGroup, key, nullptr));
  return v ? v.get() : "";
}

}  // namespace

UserData encodeCameraSettings(const CameraSettings& settings) {
  KeyFile k(g_key_file_new());
  g_key_file_set_integer(k.get(), kCameraGroup, "format", kFormat);
  g_key_file_set_string(k.get(), kCameraGroup, "driver", settings.device.driver.c_str());
  g_key_file_set_string(k.get(), kCameraGroup, "card", settings.device.card.c_str());
  g_key_file_set_string(k.get(), kCameraGroup, "bus-info", settings.device.busInfo.c_str());
  for (const auto& [id, value] : settings.values)
    g_key_file_set_int64(k.get(), kControlsGroup, keyFor(id).c_str(), value);
  gsize length = 0;
  glib::String text(g_key_file_to_data(k.get(), &length, nullptr));
  return UserData(text.get(), text.get() + length);
}

std::optional<CameraSettings> decodeCameraSettings(const UserData& blob) {
  if (blob.empty() || blob.size() > kMaxBlobBytes) return std::nullopt;
  const auto* text = reinterpret_cast<const gchar*>(blob.data());
  // With an explicit length this also refuses a zero byte inside the blob.
  if (!g_utf8_validate(text, static_cast<gssize>(blob.size()), nullptr)) return std::nullopt;
  KeyFile k(g_key_file_new());
  if (!g_key_file_load_from_data(k.get(), text, blob.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  GError* raw = nullptr;
  const gint format = g_key_file_get_integer(k.get(), kCameraGroup, "format", &raw);
  glib::Error err(raw);
  if (err || format != kFormat) return std::nullopt;
  CameraSettings s;
  s.device = {stringOr(k.get(), "driver"), stringOr(k.get(), "card"), stringOr(k.get(), "bus-info")};
  // Null when the group is absent, as after encoding a camera without controls; the result is then
  // valid with no values.
  glib::Strv keys(g_key_file_get_keys(k.get(), kControlsGroup, nullptr, nullptr));
  // A group written twice lists a key twice: each control counts once.
  std::set<uint32_t> seen;
  for (gchar** key = keys.get(); key && *key; ++key) {
    const auto id = idFromKey(*key);
    if (id && !seen.insert(*id).second) continue;
    GError* rawValue = nullptr;
    // Read as 64 bits so that a number beyond int32_t reaches the range check below; a bad entry
    // is dropped alone and the others stay.
    const gint64 value = g_key_file_get_int64(k.get(), kControlsGroup, *key, &rawValue);
    glib::Error valueErr(rawValue);
    if (!valueErr && id && value >= INT32_MIN && value <= INT32_MAX)
      s.values.emplace_back(*id, static_cast<int32_t>(value));
  }
  return s;
}

// A control whose value cannot be read is left out rather than saved with a default.
CameraSettings captureCameraSettings(CameraControls& device) {
  CameraSettings s;
  s.device = device.identity();
  for (const CameraControl& c : device.queryControls())
    if (auto v = device.getControl(c.id)) s.values.emplace_back(c.id, *v);
  return s;
}

int restoreCameraSettings(CameraControls& device, const UserData& blob) {
  const auto saved = decodeCameraSettings(blob);
  if (!saved) return 0;
  // The same model of camera: its bus position may change when it is plugged
  // into another port, its settings still fit.
  const DeviceIdentity here = device.identity();
  if (saved->device.driver != here.driver || saved->device.card != here.card) return 0;

  // The two lists below point into this map, whose nodes stay where they are.
  std::map<uint32_t, CameraControl> controls;
  for (CameraControl& c : device.queryControls()) controls.emplace(c.id, std::move(c));
  std::vector<std::pair<const CameraControl*, int32_t>> modes, levels;
  for (const auto& [id, value] : saved->values) {
    auto it = controls.find(id);
    // A value the device does not allow is skipped, not moved to the nearest one. The inactive
    // flag is not consulted: it was read before the saved modes are set, and those may change it.
    if (it == controls.end() || !it->second.accepts(value)) continue;
    (it->second.isMode() ? modes : levels).emplace_back(&it->second, value);
  }
  int applied = 0;
  for (auto* group : {&modes, &levels})
    for (const auto& [control, value] : *group)
      if (device.setControl(control->id, value)) ++applied;
  return applied;
}

}  // namespace glimvex
