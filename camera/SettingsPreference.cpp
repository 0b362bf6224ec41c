#include "camera/SettingsPreference.h"

#include <glib/gstdio.h>

#include "platform/glib_util.h"
#include "platform/small_file.h"

#include <cstdlib>
#include <cstring>

namespace glimvex {
namespace {

constexpr const char* kGroup = "Glimvex";
constexpr size_t kMaxEncoded = 1024 * 1024;


bool isBase64(const char* s) {
  const size_t n = std::strlen(s);
  if (n % 4 != 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    const bool body = g_ascii_isalnum(c) || c == '+' || c == '/';
    const bool pad = c == '=' && i + 2 >= n && (i + 1 == n || s[i + 1] == '=');
    if (!body && !pad) return false;
  }
  return true;
}

// Loads the host's key file through the safe reader, so that a FIFO or a
// device at its path cannot hold the program (the camera is open by then).
// Missing is true when there is no file at all.
bool loadHostFile(GKeyFile* file, const std::string& path, GKeyFileFlags flags, bool* missing) {
  const SmallFile read = readSmallFile(path, kMaxSettingsFileBytes);
  *missing = read.status == SmallFile::Outcome::Missing;
  return read.ok() && g_key_file_load_from_data(file, read.data.data(), read.data.size(), flags, nullptr);
}

}  // namespace

std::string hostPreferencesPath() {
  // Read the variable each time: GLib caches its own answer for the life of
  // the process.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && g_path_is_absolute(config)) {
    base = config;
  } else {
    base = std::string(g_get_home_dir()) + "/.config";
  }
  return base + "/glimvex/host.conf";
}

std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> loadHostPreferences() {
  std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> file(g_key_file_new(), g_key_file_free);
  bool missing = false;
  if (!loadHostFile(file.get(), hostPreferencesPath(), G_KEY_FILE_NONE, &missing)) file.reset();
  return file;
}

int16_t editHostPreferences(const std::function<void(GKeyFile*)>& edit) {
  const std::string path = hostPreferencesPath();
  glib::String dir(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) return kIoErr;

  glib::KeyFile file(g_key_file_new());
  bool missing = false;
  if (!loadHostFile(file.get(), path, G_KEY_FILE_KEEP_COMMENTS, &missing)) {
    // A file we cannot parse is set aside, never silently overwritten, and
    // neither is an earlier one set aside: .bad, .bad.1, ...
    if (!missing && moveAsideWithoutReplacing(path, ".bad").empty()) return kIoErr;
    file.reset(g_key_file_new());
  }
  edit(file.get());
  gsize length = 0;
  glib::String text(g_key_file_to_data(file.get(), &length, nullptr));
  if (!g_file_set_contents(path.c_str(), text.get(), static_cast<gssize>(length), nullptr)) return kIoErr;
  return 0;
}

}  // namespace glimvex

int16_t GetSettingsPreference(const char* key, std::unique_ptr<UserData>& settings) {
  using namespace glimvex;
  if (!key) return kParamErr;
  glib::KeyFile file(g_key_file_new());
  bool missing = false;
  if (!loadHostFile(file.get(), hostPreferencesPath(), G_KEY_FILE_NONE, &missing)) return kParamErr;
  glib::String value(g_key_file_get_string(file.get(), kGroup, key, nullptr));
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
  glib::String encoded(g_base64_encode(settings->data(), settings->size()));
  return editHostPreferences([&](GKeyFile* file) { g_key_file_set_string(file, kGroup, key, encoded.get()); });
}
