// The host application's own key file, $XDG_CONFIG_HOME/glimvex/host.conf:
// the camera settings blob (group "Glimvex") and the host's camera choice
// live there. Read through the safe reader, written atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/glib_util.h"

namespace glimvex {

inline constexpr int16_t kParamErr = -50;  // nothing stored, nothing usable, or nothing to save
inline constexpr int16_t kIoErr = -36;     // the preferences file cannot be written

// $XDG_CONFIG_HOME/glimvex (or ~/.config/glimvex), read afresh on each call:
// GLib caches its own answer for the life of the process.
std::string configDirectory();

// configDirectory()/host.conf.
std::string hostPreferencesPath();
// A host key file parsed from its bytes; null when they are not a key file.
glib::KeyFile parseHostPreferences(const std::string& bytes, GKeyFileFlags flags = G_KEY_FILE_NONE);
// The host's key file as it is now; null when it is missing or unreadable.
glib::KeyFile loadHostPreferences();
// Reads the host's key file, lets `edit` change it and writes it back
// atomically, keeping every other entry: 0, or kIoErr when it cannot be
// written. A file that cannot be parsed is set aside as host.conf.bad, never
// silently overwritten.
int16_t editHostPreferences(const std::function<void(GKeyFile*)>& edit);

}  // namespace glimvex
