// The settings store of a module (SettingsStore): one GLib key file per
// module, $XDG_CONFIG_HOME/glimvex/<module>.conf (~/.config when the variable
// is unset or not absolute), values in the group [Settings].
//
// A file that cannot be parsed is treated as absent: its problem is logged
// once, and the file is left alone until synchronize() writes new values;
// then the broken file is kept beside the new one as <module>.conf.invalid
// (or .invalid.1, .invalid.2, ... when earlier backups are there). Only a
// regular file of at most a few megabytes is read: anything else at the path
// (a FIFO, a device) counts as broken and never holds the program up.
// Writing is atomic (a new file flushed to disk, then renamed), so a crash
// while saving never leaves a half-written file; a settings file that is a
// symbolic link (a dotfiles folder) keeps its link, the file it points to is
// written.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _GKeyFile GKeyFile;

namespace glimvex {

class SettingsStore {
 public:
  // Opens (reads) the defaults of `moduleName`, e.g. "org.glimvex.GlimvexSaver".
  // Never null: a missing or broken file gives empty defaults.
  static std::unique_ptr<SettingsStore> defaultsForModuleWithName(const std::string& moduleName);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The stored text of `key`, integers included; nullopt when absent.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // The stored integer; 0 when absent or not an integer.
  int integerForKey(const std::string& key) const;
  // `fallback` when the key is absent or empty.
  std::string stringForKey(const std::string& key, const std::string& fallback) const;

  void setInteger(int value, const std::string& key);
  void setString(const std::string& value, const std::string& key);

  // Writes pending changes to disk at once. True when nothing was pending or
  // the file was written; a failure is logged and leaves the old file intact.
  bool synchronize();

  // Where the file lives (whether or not it exists).
  const std::string& path() const { return path_; }
  // True when the file existed but was not a valid key file.
  bool wasInvalid() const { return invalid_; }

  // $XDG_CONFIG_HOME/glimvex (or ~/.config/glimvex), read afresh on each call.
  static std::string directory();

  // A store read from the bytes of a settings file, tied to no file (its
  // synchronize() stores nothing), and the text a store would write. For
  // checking the parser on any input without touching the disk.
  static std::unique_ptr<SettingsStore> fromText(const std::string& text);
  std::string toText() const;

 private:
  SettingsStore(std::string path);
  void load();
  // Parses `text`; false (and empty settings) when it is no key file.
  bool parse(const std::string& text, std::string* why);

  std::string path_;
  GKeyFile* keys_ = nullptr;
  bool dirty_ = false;
  bool invalid_ = false;
};

}  // namespace glimvex
