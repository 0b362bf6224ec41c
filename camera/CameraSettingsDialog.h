// The camera settings dialog: one row per adjustable control (sliders for
// levels, switches for on/off controls, lists for menus). Changes reach the
// camera at once; the caller saves the result when the dialog closes.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "camera/CameraControls.h"
#include "camera/CameraSettings.h"

namespace glimvex {

// What the dialog shows and what its widgets do, apart from GTK.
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

// A GtkDialog over the model (which must outlive it). Each control's widget is
// named "control-0x%08x" after its id. Responses: GTK_RESPONSE_CLOSE, and
// kResponseDefaults, handled inside (controls back to their defaults).
inline constexpr int kResponseDefaults = 1;
GtkWidget* buildCameraSettingsDialog(CameraSettingsModel& model, GtkWindow* parent);

// Shows the dialog modally until the user closes it.
void runCameraSettingsDialog(CameraSettingsModel& model, GtkWindow* parent);

}  // namespace glimvex
