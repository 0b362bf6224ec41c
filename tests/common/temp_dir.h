// A private folder for one test, removed with it.
#pragma once

#include <string>

namespace testcommon {

class TempDir {
 public:
  // Under the system's temporary folder; `prefix` names the suite for humans.
  explicit TempDir(const std::string& prefix = "glimvex-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testcommon
