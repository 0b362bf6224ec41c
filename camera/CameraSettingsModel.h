// The camera's adjustable controls as a settings dialog sees them, apart
// from any toolkit: the list, the values, applying a change and going back to
// the defaults. The dialog itself is GTK code above the camera
// (module/CameraSettingsDialog.h).
#pragma once

#include <optional>
#include <vector>

#include "camera/CameraControls.h"
#include "camera/CameraSettings.h"

namespace glimvex {

class CameraSettingsModel {
 public:
  explicit CameraSettingsModel(CameraControls& device);

  const std::vector<CameraControl>& controls() const { return controls_; }
  const CameraControl* find(uint32_t id) const;
  // The value last read from the device (the default when it could not be read).
  int32_t value(uint32_t id) const;

  // Brings `value` to the nearest one the control allows and sets it on the
  // camera. Returns the value the camera now reports, nothing for an unknown
  // control or one the camera refused. A switch or menu may make other
  // controls (in)active or change them, so their state is read again.
  std::optional<int32_t> apply(uint32_t id, int32_t value);

  // Every control back to the driver's default, switches and menus first.
  void resetToDefaults();

  // What to save: the camera's current values with its identity.
  CameraSettings settings() const;

  // Reads the control list and values from the device again.
  void refresh();

 private:
  CameraControls& device_;
  std::vector<CameraControl> controls_;
  std::vector<int32_t> values_;  // parallel to controls_
};

}  // namespace glimvex
