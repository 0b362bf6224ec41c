#include "platform/core/host_preferences.h"

#include <glib/gstdio.h>

#include <cstdlib>

#include "platform/core/glib_util.h"
#include "platform/core/output_file.h"
#include "platform/core/small_file.h"

namespace glimvex {
namespace {

// Loads the host's key file through the safe reader, so that a FIFO or a
// device at its path cannot hold the program (the camera is open by then).
// Missing is true when there is no file at all.
glib::KeyFile loadHostFile(const std::string& path, GKeyFileFlags flags, bool* missing) {
  const SmallFile read = readSmallFile(path, kMaxSettingsFileBytes);
  *missing = read.status == SmallFile::Outcome::Missing;
  return read.ok() ? parseHostPreferences(read.data, flags) : glib::KeyFile();
}

}  // namespace

glib::KeyFile parseHostPreferences(const std::string& bytes, GKeyFileFlags flags) {
  glib::KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), bytes.data(), bytes.size(), flags, nullptr)) file.reset();
  return file;
}

std::string configDirectory() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    base = g_get_user_config_dir();
  }
  return base + "/glimvex";
}

std::string hostPreferencesPath() { return configDirectory() + "/host.conf"; }

glib::KeyFile loadHostPreferences() {
  bool missing = false;
  return loadHostFile(hostPreferencesPath(), G_KEY_FILE_NONE, &missing);
}

int16_t editHostPreferences(const std::function<void(GKeyFile*)>& edit) {
  const std::string path = hostPreferencesPath();
  glib::String dir(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) return kIoErr;

  bool missing = false;
  glib::KeyFile file = loadHostFile(path, G_KEY_FILE_KEEP_COMMENTS, &missing);
  if (!file) {
    // A file we cannot parse is set aside, never silently overwritten, and
    // neither is an earlier one set aside: .bad, .bad.1, ...
    // A link (a dotfiles folder) stays: the file it points to is set aside.
    if (!missing && moveAsideWithoutReplacing(linkTarget(path), ".bad").empty()) return kIoErr;
    file.reset(g_key_file_new());
  }
  edit(file.get());
  gsize length = 0;
  glib::String text(g_key_file_to_data(file.get(), &length, nullptr));
  if (!replaceRegularFile(path, text.get(), length, nullptr)) return kIoErr;
  return 0;
}

}  // namespace glimvex
