// host.conf: the camera settings blob store. Whatever bytes the file holds,
// reading gives a blob or nothing, and a blob stored into what was read comes
// back. Parsed from memory: the disk is no part of what is fuzzed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera/SettingsPreference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  glimvex::glib::KeyFile file = glimvex::parseHostPreferences(bytes, G_KEY_FILE_KEEP_COMMENTS);
  std::unique_ptr<UserData> loaded;
  (void)GetSettingsPreferenceFrom(file.get(), "Glimvex", loaded);
  // A file that cannot be parsed is set aside and a new one started.
  if (!file) file.reset(g_key_file_new());
  const UserData saved = {1, 2, 3};
  if (SetSettingsPreferenceIn(file.get(), "Glimvex", &saved) != 0) std::abort();
  gsize length = 0;
  glimvex::glib::String text(g_key_file_to_data(file.get(), &length, nullptr));
  glimvex::glib::KeyFile again = glimvex::parseHostPreferences(std::string(text.get(), length));
  std::unique_ptr<UserData> back;
  if (GetSettingsPreferenceFrom(again.get(), "Glimvex", back) != 0 || !back || *back != saved) std::abort();
  return 0;
}
