/*
 * Converts a settings blob to base64 text in a key file and back. The two functions that take a
 * GKeyFile do the conversion; the other two supply the file, one by loading it, one by running the
 * conversion as a callback inside editHostPreferences. Null arguments are turned away before any
 * file is loaded or edited.
 */
#include "camera/SettingsPreference.h"

#include "platform/core/glib_util.h"
#include "platform/core/host_preferences.h"

#include <cstring>

namespace glimvex {
namespace {

constexpr const char* kGroup = "Glimvex";
// Counted in encoded characters: four carry three bytes, so a decoded blob has at most 786432
// bytes.
constexpr size_t kMaxEncoded = 1024 * 1024;

bool isBase64(const char* s) {
  const size_t n = std::strlen(s);
  if (n % 4 != 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    const bool body = g_ascii_isalnum(c) || c == '+' || c == '/';
    // Padding may fill only the last one or two places: "QQ==" passes, "QQ=Q" does not.
    const bool pad = c == '=' && i + 2 >= n && (i + 1 == n || s[i + 1] == '=');
    if (!body && !pad) return false;
  }
  return true;
}

}  // namespace

}  // namespace glimvex


int16_t GetSettingsPreference(const char* key, std::unique_ptr<UserData>& settings) {
  using namespace glimvex;
  if (!key) return kParamErr;
  const glib::KeyFile file = loadHostPreferences();
  return GetSettingsPreferenceFrom(file.get(), key, settings);
}

int16_t GetSettingsPreferenceFrom(GKeyFile* file, const char* key, std::unique_ptr<UserData>& settings) {
  using namespace glimvex;
  if (!key || !file) return kParamErr;
  glib::String value(g_key_file_get_string(file, kGroup, key, nullptr));
  // g_base64_decode skips characters it does not know instead of failing, so damaged text has to
  // be refused here.
  if (!value || std::strlen(value.get()) > kMaxEncoded || !isBase64(value.get())) return kParamErr;
  gsize length = 0;
  glib::String bytes(reinterpret_cast<gchar*>(g_base64_decode(value.get(), &length)));
  auto* data = reinterpret_cast<const unsigned char*>(bytes.get());
  settings = std::make_unique<UserData>(data, data + length);
  return 0;
}

int16_t SaveSettingsPreference(const char* key, const UserData* settings) {
  using namespace glimvex;
  if (!key || !settings) return kParamErr;
  return editHostPreferences([&](GKeyFile* file) { SetSettingsPreferenceIn(file, key, settings); });
}

int16_t SetSettingsPreferenceIn(GKeyFile* file, const char* key, const UserData* settings) {
  using namespace glimvex;
  if (!file || !key || !settings) return kParamErr;
  glib::String encoded(g_base64_encode(settings->data(), settings->size()));
  g_key_file_set_string(file, kGroup, key, encoded.get());
  return 0;
}
