// The camera settings blob in the host application's preferences: one value
// per key, kept in the host's key file ($XDG_CONFIG_HOME/glimvex/host.conf,
// group "Glimvex"), base64-encoded, written atomically.
#pragma once

#include <cstdint>
#include <functional>

#include <glib.h>
#include <memory>
#include <string>

#include "simulation/globals.h"

namespace glimvex {
inline constexpr int16_t kParamErr = -50;  // nothing stored, nothing usable, or nothing to save
inline constexpr int16_t kIoErr = -36;     // the preferences file cannot be written
// $XDG_CONFIG_HOME/glimvex/host.conf (or ~/.config/...), read anew at each call.
std::string hostPreferencesPath();
// The host's key file as it is now; null when it is missing or unreadable.
std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> loadHostPreferences();
// Reads the host's key file, lets `edit` change it and writes it back
// atomically, keeping every other entry: 0, or kIoErr when it cannot be
// written. A file that cannot be parsed is set aside as host.conf.bad, never
// silently overwritten.
int16_t editHostPreferences(const std::function<void(GKeyFile*)>& edit);
}  // namespace glimvex

// 0 and a new object in `settings` when a value is stored under `key`;
// kParamErr otherwise, `settings` left as it was.
int16_t GetSettingsPreference(const char* key, std::unique_ptr<UserData>& settings);

// Stores `settings` (which stays the caller's) under `key`: 0, kParamErr for
// no settings, kIoErr when the file cannot be written. Other entries of the
// file are kept.
int16_t SaveSettingsPreference(const char* key, const UserData* settings);
