// Character devices for tests of outputs that must be written through and
// never replaced. A regression in that code renames a file over its target;
// run as root against /dev/null, it would replace the system's /dev/null. So
// where the test may make device nodes (root) it makes its own copies of
// /dev/null and /dev/full in its folder and uses those; where it may not, the
// system's nodes are safe to use, since /dev is then not writable either.
#pragma once

#include <optional>
#include <string>

namespace testcommon {

struct DeviceNodes {
  std::string null;  // swallows everything
  std::string full;  // every write fails with ENOSPC
};

// Nodes to use, made in `folder` when possible; none when neither way is
// safe (root on a folder whose file system ignores device nodes).
std::optional<DeviceNodes> safeDeviceNodes(const std::string& folder);

}  // namespace testcommon
