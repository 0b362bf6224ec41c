/*
 * Finds the directory that holds the program's pictures and builds full paths to files in it. A
 * non-empty environment variable wins, then a share directory located from the running executable,
 * then two compiled-in paths, the last returned without checking that it exists. Each lookup
 * repeats the search, as nothing is cached.
 */
#include "platform/core/resources.h"

#include <cstdlib>
#include <filesystem>

namespace glimvex {
namespace {

bool isDirectory(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// share/glimvex beside the running program's prefix (bin/ or
// libexec/xscreensaver/), so an installed copy finds its own pictures
// wherever it was installed.
std::filesystem::path besideExecutable() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const char* up : {"../share/glimvex", "../../share/glimvex"}) {
    // From /usr/bin the first try gives /usr/share/glimvex; from /usr/libexec/xscreensaver it
    // gives /usr/libexec/share/glimvex, and the second try reaches /usr/share/glimvex.
    const std::filesystem::path candidate = (exe.parent_path() / up).lexically_normal();
    if (isDirectory(candidate)) return candidate;
  }
  return {};
}

}  // namespace

std::string resourceDirectory() {
  if (const char* env = std::getenv("GLIMVEX_RESOURCES"); env && *env) return env;
  if (const std::filesystem::path p = besideExecutable(); !p.empty()) return p.string();
  if (isDirectory(GLIMVEX_SOURCE_RESOURCES)) return GLIMVEX_SOURCE_RESOURCES;
  return GLIMVEX_INSTALLED_RESOURCES;
}

std::string pathForResource(const std::string& name, const std::string& type) {
  std::filesystem::path p = std::filesystem::path(resourceDirectory()) / (name + "." + type);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  return p.string();
}

}  // namespace glimvex
