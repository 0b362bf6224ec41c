// Every test program runs with a runtime folder of its own
// ($XDG_RUNTIME_DIR): the program shares a camera with the other copies of
// the same user through that folder, and the test programs that run side by
// side each have a fake camera of their own under the same device path, which
// must not meet. The programs a test starts inherit the folder. Linked into
// every test executable (cmake/GlimvexTesting.cmake).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct PrivateRuntimeDir {
  std::string path;
  pid_t owner = 0;
  PrivateRuntimeDir() {
    std::string pattern = "/tmp/glimvex-test-runtime-XXXXXX";  // mkdtemp makes it 0700
    if (!mkdtemp(pattern.data())) return;
    path = pattern;
    owner = getpid();
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~PrivateRuntimeDir() {
    if (path.empty() || getpid() != owner) return;  // not from a forked child
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const PrivateRuntimeDir gRuntimeDir;

}  // namespace
