/*
 * Locates resource files at run time: a non-empty GLIMVEX_RESOURCES wins unchecked, then
 * GLIMVEX_SOURCE_RESOURCES if that directory exists, then GLIMVEX_INSTALLED_RESOURCES; a name with
 * no regular file there gives an empty string.
 */
#include "platform/resources.h"

#include <cstdlib>
#include <filesystem>

namespace glimvex {

std::string resourceDirectory() {
  if (const char* env = std::getenv("GLIMVEX_RESOURCES"); env && *env) return env;
  std::error_code ec;
  if (std::filesystem::is_directory(GLIMVEX_SOURCE_RESOURCES, ec)) return GLIMVEX_SOURCE_RESOURCES;
  return GLIMVEX_INSTALLED_RESOURCES;
}

std::string pathForResource(const std::string& name, const std::string& type) {
  std::filesystem::path p = std::filesystem::path(resourceDirectory()) / (name + "." + type);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  return p.string();
}

}  // namespace glimvex
