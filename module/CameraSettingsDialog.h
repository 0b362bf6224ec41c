// The camera settings dialog: one row per adjustable control (sliders for
// levels, switches for on/off controls, lists for menus). Changes reach the
// camera at once; the caller saves the result when the dialog closes.
#pragma once

#include <gtk/gtk.h>

#include "camera/CameraSettingsModel.h"

namespace glimvex {

// A GtkDialog over the model (which must outlive it). Each control's widget is
// named "control-0x%08x" after its id. Responses: GTK_RESPONSE_CLOSE, and
// kResponseDefaults, handled inside (controls back to their defaults).
inline constexpr int kResponseDefaults = 1;
GtkWidget* buildCameraSettingsDialog(CameraSettingsModel& model, GtkWindow* parent);

// Shows the dialog modally until the user closes it (GTK is set up first;
// nothing is shown without a display).
void runCameraSettingsDialog(CameraSettingsModel& model, GtkWindow* parent);

}  // namespace glimvex
