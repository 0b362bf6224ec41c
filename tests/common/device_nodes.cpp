/*
 * Creates both nodes in the given folder and proves them by opening them, or falls back to the
 * system's pair when /dev is not writable.
 */
#include "device_nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace testcommon {
namespace {

bool opensForWriting(const std::string& path) {
  // mknod can succeed on a file system mounted nodev, where only the open fails.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::optional<DeviceNodes> safeDeviceNodes(const std::string& folder) {
  const DeviceNodes own{folder + "/null", folder + "/full"};
  // On Linux 1,3 is the null device and 1,7 the full one. If any step fails, both names are
  // removed.
  if (::mknod(own.null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
      ::mknod(own.full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 && opensForWriting(own.null) &&
      opensForWriting(own.full))
    return own;
  ::unlink(own.null.c_str());
  ::unlink(own.full.c_str());
  if (::access("/dev", W_OK) == 0) return std::nullopt;  // could replace the system's own
  return DeviceNodes{"/dev/null", "/dev/full"};
}

}  // namespace testcommon
