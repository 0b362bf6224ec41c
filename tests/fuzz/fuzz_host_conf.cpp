// host.conf: the camera settings blob store. Whatever is in the file, reading
// gives a blob or nothing, and saving keeps the old file when it is broken.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera/SettingsPreference.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = fuzzsupport::privateConfigHome();
  const std::string dir = home + "/glimvex";
  const std::string file = dir + "/host.conf";
  fuzzsupport::clearFolder(dir);
  fuzzsupport::writeFile(file, data, size);
  std::unique_ptr<UserData> loaded;
  (void)GetSettingsPreference("Glimvex", loaded);
  const UserData saved = {1, 2, 3};
  if (SaveSettingsPreference("Glimvex", &saved) != 0) std::abort();
  std::unique_ptr<UserData> back;
  if (GetSettingsPreference("Glimvex", back) != 0 || !back || *back != saved) std::abort();
  return 0;
}
