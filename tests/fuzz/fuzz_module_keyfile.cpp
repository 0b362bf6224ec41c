// The module's settings file: whatever bytes are in it, reading and saving
// settings works and never loses what was there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "platform/defaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = fuzzsupport::privateConfigHome();
  const std::string dir = home + "/glimvex";
  const std::string file = dir + "/org.glimvex.GlimvexSaver.conf";
  fuzzsupport::clearFolder(dir);
  fuzzsupport::writeFile(file, data, size);
  auto d = glimvex::SettingsStore::defaultsForModuleWithName("org.glimvex.GlimvexSaver");
  (void)d->integerForKey("config");
  (void)d->stringForKey("textureType");
  (void)d->stringForKey("homePage", "x");
  const bool invalid = d->wasInvalid();
  d->setInteger(2, "config");
  if (!d->synchronize()) std::abort();
  // A broken file is kept aside byte for byte.
  if (invalid && fuzzsupport::readFile(file + ".invalid") != std::string(reinterpret_cast<const char*>(data), size))
    std::abort();
  if (glimvex::SettingsStore::defaultsForModuleWithName("org.glimvex.GlimvexSaver")->integerForKey("config") != 2)
    std::abort();
  return 0;
}
