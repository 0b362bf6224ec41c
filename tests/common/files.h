// Reading back what a test made: a whole file, whether a name exists, a folder's names.
#pragma once

#include <string>
#include <vector>

namespace testcommon {

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// The names in `path`, sorted; none when it cannot be read.
std::vector<std::string> listFolder(const std::string& path);

}  // namespace testcommon
