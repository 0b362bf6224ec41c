// The camera settings blob in the host application's preferences: one value
// per key, kept in the host's key file ($XDG_CONFIG_HOME/glimvex/host.conf,
// group "Glimvex"), base64-encoded, written atomically.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/CameraSettings.h"
#include "platform/core/host_preferences.h"

// 0 and a new object in `settings` when a value is stored under `key`;
// kParamErr otherwise, `settings` left as it was.
int16_t GetSettingsPreference(const char* key, std::unique_ptr<UserData>& settings);

// Stores `settings` (which stays the caller's) under `key`: 0, kParamErr for
// no settings, kIoErr when the file cannot be written. Other entries of the
// file are kept.
int16_t SaveSettingsPreference(const char* key, const UserData* settings);

// The same on a host key file held in memory (GetSettingsPreference reads
// it first, SaveSettingsPreference writes it after).
int16_t GetSettingsPreferenceFrom(GKeyFile* file, const char* key, std::unique_ptr<UserData>& settings);
int16_t SetSettingsPreferenceIn(GKeyFile* file, const char* key, const UserData* settings);
