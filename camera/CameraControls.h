// The camera's adjustable controls (brightness, contrast, exposure, white
// balance...) behind a small interface: the real one talks V4L2 to a device
// node, tests use a fake device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glimvex {

// Who the camera is, as its driver tells (VIDIOC_QUERYCAP).
struct DeviceIdentity {
  std::string driver;
  std::string card;
  std::string busInfo;
  bool operator==(const DeviceIdentity&) const = default;
};

enum class ControlType { Integer, Boolean, Menu, IntegerMenu };

struct MenuItem {
  int32_t index = 0;
  std::string label;
};

struct CameraControl {
  uint32_t id = 0;  // V4L2 control id, such as V4L2_CID_BRIGHTNESS
  std::string name;
  ControlType type = ControlType::Integer;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t step = 1;
  int32_t defaultValue = 0;
  bool inactive = false;       // has no effect in the current mode (an auto control is on)
  std::vector<MenuItem> menu;  // the valid items of a menu control

  // Whether the device's own description allows the value.
  bool accepts(int32_t value) const;
  // The nearest allowed value (clamped, on the step grid, a listed menu item).
  int32_t nearestAllowed(int32_t value) const;
  // Switches and menus (auto exposure, auto white balance, power-line
  // frequency) change what the other controls mean, so they are set first.
  bool isMode() const { return type != ControlType::Integer; }
};

class CameraControls {
 public:
  virtual ~CameraControls() = default;
  virtual DeviceIdentity identity() const = 0;
  // The controls a user may adjust: no buttons, read-only or disabled ones.
  virtual std::vector<CameraControl> queryControls() = 0;
  virtual std::optional<int32_t> getControl(uint32_t id) = 0;
  virtual bool setControl(uint32_t id, int32_t value) = 0;
};

// A source without adjustable controls still gets a (nearly empty) dialog.
class NoCameraControls final : public CameraControls {
 public:
  DeviceIdentity identity() const override { return {}; }
  std::vector<CameraControl> queryControls() override { return {}; }
  std::optional<int32_t> getControl(uint32_t) override { return std::nullopt; }
  bool setControl(uint32_t, int32_t) override { return false; }
};

// The items of a menu control with indices minimum..maximum: `query` is asked
// for each index and answers false for a gap. At most kMaxMenuIndices indices
// are asked: a driver reporting a maximum of INT32_MAX would otherwise cost
// billions of queries (and the count in 32 bits would overflow).
inline constexpr int kMaxMenuIndices = 256;
std::vector<MenuItem> listMenuItems(int32_t minimum, int32_t maximum,
                                    const std::function<bool(uint32_t index, std::string* label)>& query);

// The V4L2 controls of a capture device node; null when the node cannot be
// opened or is not a V4L2 capture device.
std::unique_ptr<CameraControls> openV4l2Controls(const std::string& devicePath);

}  // namespace glimvex
