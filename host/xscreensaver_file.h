// --add-to-xscreensaver: XScreenSaver runs only the hacks in the programs
// list of the user's ~/.xscreensaver, which xscreensaver-settings writes.
// This adds Glimvex's entry to that list, leaving every other byte as it
// was, or does nothing when the list runs glimvex already.
#pragma once

#include <string>

namespace glimvex::host {

// The entry, byte for byte as xscreensaver-settings writes it back.
inline constexpr const char* kXScreenSaverEntry = "  GL: \t\t     \"Glimvex\" \tglimvex --root\t\t\t\t    \\n\\";

struct XScreenSaverEdit {
  enum class Outcome {
    Added,         // `text` is the file with the entry
    AlreadyThere,  // an entry runs glimvex already (enabled or not)
    NoPrograms,    // the file has no programs list to add to
  };
  Outcome outcome = Outcome::NoPrograms;
  std::string text;
};

// The file's text with Glimvex's entry as the last of its programs list.
XScreenSaverEdit addGlimvexProgram(const std::string& fileText);

// Edits the file at `path` (~/.xscreensaver; a symbolic link's target): the
// new text under a temporary name beside it, with the file's mode, renamed
// over it, and the old file kept as path.bak (or .bak.1, .bak.2, ...: an
// earlier backup is never replaced). The one line for the user in *message;
// false when nothing could be added.
bool addGlimvexToXScreenSaverFile(const std::string& path, std::string* message);

// What --add-to-xscreensaver does with $HOME/.xscreensaver: the exit status.
int runAddToXScreenSaver();

}  // namespace glimvex::host
