// The module's settings file: whatever bytes are in it, reading gives
// settings or none, and a value set is read back from the text that would be
// saved. Parsed from memory: the disk is no part of what is fuzzed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/core/defaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = glimvex::SettingsStore::fromText(std::string(reinterpret_cast<const char*>(data), size));
  (void)d->integerForKey("config");
  (void)d->stringForKey("textureType");
  (void)d->stringForKey("homePage", "x");
  d->setInteger(2, "config");
  const auto back = glimvex::SettingsStore::fromText(d->toText());
  if (back->wasInvalid() || back->integerForKey("config") != 2) std::abort();
  return 0;
}
