#include "support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "module/identity.h"
#include "platform/log.h"

namespace glimvex::test {

TempConfigHome::TempConfigHome() {
  std::string templ = (std::filesystem::temp_directory_path() / "glimvex-conf-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  if (const char* p = std::getenv("XDG_CONFIG_HOME")) {
    previous_ = p;
    hadPrevious_ = true;
  }
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
  if (hadPrevious_)
    setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string TempConfigHome::moduleFile() const {
  return root_ + "/glimvex/" + kModuleIdentifier + ".conf";
}

void TempConfigHome::write(const std::string& path, const std::string& contents) const {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string TempConfigHome::read(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

LogCapture::LogCapture() {
  setLogObserver([this](const std::string& m) { lines_.push_back(m); });
}

LogCapture::~LogCapture() { setLogObserver({}); }

int LogCapture::indexOf(const std::string& line) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i] == line) return static_cast<int>(i);
  return -1;
}

int LogCapture::count(const std::string& line) const {
  int n = 0;
  for (const auto& l : lines_) n += l == line;
  return n;
}

int LogCapture::countPrefix(const std::string& prefix) const {
  int n = 0;
  for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
  return n;
}

void forgetDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace glimvex::test
