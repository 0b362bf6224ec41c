/*
 * Reads and changes a camera's settings through V4L2 ioctls on a device node. openV4l2Controls
 * opens the node, checks that it captures video and passes the descriptor to a V4l2Controls, which
 * closes it when destroyed. queryControls walks the driver's controls, describe turns the usable
 * ones into CameraControl values, and listMenuItems collects the choices of menu controls.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "camera/CameraControls.h"

namespace glimvex {

namespace {

// A signal can interrupt an ioctl before it has done its work; that case is repeated, while other
// errors reach the caller with errno intact.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

// The length is bounded by the field's size, so a name that fills its array without a closing NUL
// is not read past its end.
std::string fixedString(const __u8* bytes, size_t size) {
  const auto* chars = reinterpret_cast<const char*>(bytes);
  return std::string(chars, strnlen(chars, size));
}

// More controls than any camera has: the walk ends there whatever the driver says.
constexpr int kMaxControls = 1024;

class V4l2Controls final : public CameraControls {
 public:
  V4l2Controls(int fd, DeviceIdentity identity) : fd_(fd), identity_(std::move(identity)) {}
  ~V4l2Controls() override { close(fd_); }

  DeviceIdentity identity() const override { return identity_; }

  std::vector<CameraControl> queryControls() override {
    std::vector<CameraControl> out;
    v4l2_queryctrl q{};
    // With this flag the driver answers with the next control above the given id, so starting from
    // 0 yields the first one. The walk ends when the ioctl fails because none is left.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // Each answer must name a control after the one asked about; a driver
    // that repeats an id (or goes back) would keep this walk going for ever.
    uint32_t last = 0;
    for (int n = 0; n < kMaxControls && xioctl(fd_, VIDIOC_QUERYCTRL, &q) == 0; ++n) {
      const uint32_t id = q.id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
      // The first answer has nothing to be compared with. After ids 5 and 9, another 9 or a 7 ends
      // the walk.
      if (n > 0 && id <= last) break;
      last = id;
      // Must come before the flag is put back into q.id, because describe copies that id. A
      // control that describe rejects is left out, but the walk goes on past it.
      if (auto c = describe(q)) out.push_back(std::move(*c));
      q.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return out;
  }

  std::optional<int32_t> getControl(uint32_t id) override {
    v4l2_control c{};
    c.id = id;
    if (xioctl(fd_, VIDIOC_G_CTRL, &c) != 0) return std::nullopt;
    return c.value;
  }

  // True means that the driver accepted the request. Drivers may adjust a value to their range, so
  // getControl tells what is in force.
  bool setControl(uint32_t id, int32_t value) override {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return xioctl(fd_, VIDIOC_S_CTRL, &c) == 0;
  }

 private:
  std::optional<CameraControl> describe(const v4l2_queryctrl& q) {
    constexpr uint32_t skip = V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
    // A control must be both readable and writable to be offered.
    if (q.flags & skip) return std::nullopt;
    CameraControl c;
    switch (q.type) {
      case V4L2_CTRL_TYPE_INTEGER: c.type = ControlType::Integer; break;
      case V4L2_CTRL_TYPE_BOOLEAN: c.type = ControlType::Boolean; break;
      case V4L2_CTRL_TYPE_MENU: c.type = ControlType::Menu; break;
      case V4L2_CTRL_TYPE_INTEGER_MENU: c.type = ControlType::IntegerMenu; break;
      default: return std::nullopt;  // buttons, classes, strings, 64-bit values
    }
    c.id = q.id;
    c.name = fixedString(q.name, sizeof q.name);
    c.minimum = q.minimum;
    c.maximum = q.maximum;
    // A step of 0 or less becomes 1, so users of the control can divide by it or count with it.
    c.step = std::max<int32_t>(1, q.step);
    c.defaultValue = q.default_value;
    // Inactive controls stay in the list, marked, since a change to another control can make them
    // active.
    c.inactive = (q.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
    if (c.type == ControlType::Menu || c.type == ControlType::IntegerMenu) {
      c.menu = listMenuItems(q.minimum, q.maximum, [&](uint32_t index, std::string* label) {
        // The driver fills either name or value, which share storage in v4l2_querymenu, so the
        // label has to be read according to c.type, set above.
        v4l2_querymenu m{};
        m.id = q.id;
        m.index = index;
        if (xioctl(fd_, VIDIOC_QUERYMENU, &m) != 0) return false;  // gaps are allowed
        *label = c.type == ControlType::Menu ? fixedString(m.name, sizeof m.name)
                                             : std::to_string(static_cast<long long>(m.value));
        return true;
      });
      // A menu without a single valid entry offers nothing to choose.
      if (c.menu.empty()) return std::nullopt;
    }
    return c;
  }

  int fd_;
  DeviceIdentity identity_;
};

}  // namespace

std::vector<MenuItem> listMenuItems(int32_t minimum, int32_t maximum,
                                    const std::function<bool(uint32_t index, std::string* label)>& query) {
  std::vector<MenuItem> items;
  // Menu indices are unsigned; counted in 64 bits so that INT32_MAX ends the loop.
  const int64_t first = std::max<int64_t>(0, minimum);
  // Bounds the number of queries however wide the driver's range is. A range of -2 to 3 asks for
  // 0, 1, 2 and 3; a maximum below first asks for nothing.
  const int64_t last = std::min<int64_t>(maximum, first + kMaxMenuIndices - 1);
  for (int64_t i = first; i <= last; ++i) {
    std::string label;
    // The item keeps the driver's index, not its position in the list: if 1 is a gap, the items
    // carry 0 and 2, the values setControl needs.
    if (query(static_cast<uint32_t>(i), &label)) items.push_back({static_cast<int32_t>(i), std::move(label)});
  }
  return items;
}

std::unique_ptr<CameraControls> openV4l2Controls(const std::string& devicePath) {
  // Non-blocking: this never waits on a camera that another program streams from.
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    close(fd);
    return nullptr;
  }
  // capabilities describes the whole device, device_caps the node just opened. One camera can have
  // several nodes, so the node's own set decides when the driver supplies it.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
    close(fd);
    return nullptr;
  }
  DeviceIdentity id{fixedString(cap.driver, sizeof cap.driver), fixedString(cap.card, sizeof cap.card),
                    fixedString(cap.bus_info, sizeof cap.bus_info)};
  // From here the object owns the descriptor; the failures above had to close it themselves.
  return std::make_unique<V4l2Controls>(fd, std::move(id));
}

}  // namespace glimvex
