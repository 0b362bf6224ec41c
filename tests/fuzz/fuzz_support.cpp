/*
 * Gives the harnesses that need real files a private folder under /tmp and small helpers to empty
 * it, write into it and read back. The first privateConfigHome() call makes the folder and points
 * XDG_CONFIG_HOME at it, so it has to come before the code under test looks that variable up.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzzsupport {

std::string privateConfigHome() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/glimvex-fuzz-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // Static, because the exit handler is a plain function without captures.
    static std::string removeAtExit = dir;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    return dir;
  }();
  return home;
}

void clearFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace fuzzsupport
