#include "platform/core/defaults.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/core/host_preferences.h"
#include "platform/core/log.h"
#include "platform/core/output_file.h"
#include "platform/core/small_file.h"

namespace glimvex {
namespace {

constexpr const char* kGroup = "Settings";

// Paths whose broken state has been reported already; a path leaves the set
// once it reads cleanly or has been written, so a later breakage is reported.
std::set<std::string>& reportedInvalid() {
  static std::set<std::string> s;
  return s;
}
std::mutex& reportedMutex() {
  static std::mutex m;
  return m;
}

void reportOnce(const std::string& path, const std::string& why) {
  std::lock_guard<std::mutex> lock(reportedMutex());
  if (reportedInvalid().insert(path).second)
    logLine("Ignoring settings file %s: %s", path.c_str(), why.c_str());
}

void clearReport(const std::string& path) {
  std::lock_guard<std::mutex> lock(reportedMutex());
  reportedInvalid().erase(path);
}

}  // namespace

std::string SettingsStore::directory() { return configDirectory(); }

std::unique_ptr<SettingsStore> SettingsStore::defaultsForModuleWithName(const std::string& moduleName) {
  std::unique_ptr<SettingsStore> d(new SettingsStore(directory() + "/" + moduleName + ".conf"));
  d->load();
  return d;
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)), keys_(g_key_file_new()) {}

SettingsStore::~SettingsStore() { g_key_file_free(keys_); }

void SettingsStore::load() {
  // Read through the safe reader: a FIFO or a device in place of the file
  // would otherwise hold start-up in open() or read() for ever.
  const SmallFile file = readSmallFile(path_, kMaxSettingsFileBytes);
  if (file.status == SmallFile::Outcome::Missing) return;  // first run
  std::string why = file.error;
  if (file.ok() && parse(file.data, &why)) {
    clearReport(path_);
    return;
  }
  invalid_ = true;
  reportOnce(path_, why + "; using default settings");
}

bool SettingsStore::parse(const std::string& text, std::string* why) {
  g_autoptr(GError) err = nullptr;
  if (g_key_file_load_from_data(keys_, text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, &err)) return true;
  // A failed parse may have left part of the file behind: start from nothing.
  g_key_file_free(keys_);
  keys_ = g_key_file_new();
  *why = err ? err->message : "unknown error";
  return false;
}

std::unique_ptr<SettingsStore> SettingsStore::fromText(const std::string& text) {
  std::unique_ptr<SettingsStore> d(new SettingsStore(""));
  std::string why;
  d->invalid_ = !d->parse(text, &why);
  return d;
}

std::string SettingsStore::toText() const {
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(keys_, &length, nullptr);
  return data ? std::string(data, length) : std::string();
}

std::optional<std::string> SettingsStore::stringForKey(const std::string& key) const {
  gchar* v = g_key_file_get_value(keys_, kGroup, key.c_str(), nullptr);
  if (!v) return std::nullopt;
  std::string s(v);
  g_free(v);
  return s;
}

std::string SettingsStore::stringForKey(const std::string& key, const std::string& fallback) const {
  gchar* v = g_key_file_get_string(keys_, kGroup, key.c_str(), nullptr);
  std::string s = v ? v : "";
  g_free(v);
  return s.empty() ? fallback : s;
}

int SettingsStore::integerForKey(const std::string& key) const {
  g_autoptr(GError) err = nullptr;
  const int v = g_key_file_get_integer(keys_, kGroup, key.c_str(), &err);
  return err ? 0 : v;
}

void SettingsStore::setInteger(int value, const std::string& key) {
  g_key_file_set_integer(keys_, kGroup, key.c_str(), value);
  dirty_ = true;
}

void SettingsStore::setString(const std::string& value, const std::string& key) {
  g_key_file_set_string(keys_, kGroup, key.c_str(), value.c_str());
  dirty_ = true;
}

bool SettingsStore::synchronize() {
  if (!dirty_ || path_.empty()) return true;
  gchar* parent = g_path_get_dirname(path_.c_str());
  const std::string dir = parent;
  g_free(parent);
  const int made = g_mkdir_with_parents(dir.c_str(), 0700);
  const int madeErrno = errno;
  if (made != 0) {
    logLine("Could not save settings: cannot create %s: %s", dir.c_str(), g_strerror(madeErrno));
    return false;
  }
  if (invalid_) {
    // The user has confirmed new settings: keep what was there for inspection
    // rather than destroying it.
    // An earlier backup stays: the next free of .invalid, .invalid.1, ...
    // A link (a dotfiles folder) stays: the file it points to is set aside.
    const std::string aside = moveAsideWithoutReplacing(linkTarget(path_), ".invalid");
    if (!aside.empty())
      logLine("Kept the unreadable settings file as %s", aside.c_str());
    else
      logLine("Could not keep the unreadable settings file %s: %s", path_.c_str(), g_strerror(errno));
  }
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(keys_, &length, nullptr);
  std::string why;
  if (!replaceRegularFile(path_, data, length, &why)) {
    logLine("Could not save settings: %s", why.c_str());
    return false;
  }
  dirty_ = false;
  invalid_ = false;
  clearReport(path_);
  return true;
}

}  // namespace glimvex
