/*
 * Ties a uniquely named folder to the life of an object.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace testcommon {

TempDir::TempDir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the final name over the X's in place, so `templ` is the real path afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder " + templ);
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testcommon
