// Scratch files for the harnesses that read real files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// A private folder made once per process, set as $XDG_CONFIG_HOME; removed at exit.
std::string privateConfigHome();
// Removes everything inside `dir` and makes sure it exists.
void clearFolder(const std::string& dir);
void writeFile(const std::string& path, const uint8_t* data, size_t size);
std::string readFile(const std::string& path);

}  // namespace fuzzsupport
