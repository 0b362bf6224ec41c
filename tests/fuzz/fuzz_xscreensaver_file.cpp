// ~/.xscreensaver as --add-to-xscreensaver reads it: any text is either left
// alone or given Glimvex's entry, once.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/xscreensaver_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using glimvex::host::XScreenSaverEdit;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const XScreenSaverEdit edit = glimvex::host::addGlimvexProgram(text);
  if (edit.outcome != XScreenSaverEdit::Outcome::Added) {
    if (!edit.text.empty()) std::abort();
    return 0;
  }
  // Nothing of the file is lost, and a second run finds the entry.
  if (edit.text.size() <= text.size()) std::abort();
  if (glimvex::host::addGlimvexProgram(edit.text).outcome != XScreenSaverEdit::Outcome::AlreadyThere) std::abort();
  return 0;
}
