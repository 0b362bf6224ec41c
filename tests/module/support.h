// Helpers shared by the module's suites.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace glimvex::test {

// A private $XDG_CONFIG_HOME for one test; removed with everything in it.
class TempConfigHome {
 public:
  TempConfigHome();
  ~TempConfigHome();
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::string& root() const { return root_; }
  // The module's settings file inside it.
  std::string moduleFile() const;
  void write(const std::string& path, const std::string& contents) const;
  std::string read(const std::string& path) const;

 private:
  std::string root_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Collects log lines while alive, and the GLib level each one went out at.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::string>& lines() const { return lines_; }
  // The GLogLevelFlags of the first line equal to `line` as GLib got it; -1 if none.
  int levelOf(const std::string& line) const;
  void noteLevel(const std::string& line, int level);
  // Index of the first line equal to `line`, or -1.
  int indexOf(const std::string& line) const;
  int count(const std::string& line) const;
  // Lines that start with `prefix`.
  int countPrefix(const std::string& prefix) const;

 private:
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, int>> levels_;
};

// Makes sure no display that happens to be set is used by GTK.
void forgetDisplay();

bool fileExists(const std::string& path);

}  // namespace glimvex::test
