// The camera settings dialog as a window of its own that does not block the
// main loop, so that the swarm keeps running while the user adjusts the
// camera. It talks to the camera's controls through its own handle on the
// device node, so it does not depend on the frame source (which may be
// stopped or re-opened meanwhile); V4L2 controls act on the running stream
// all the same. Closing it saves the settings under "Glimvex", as
// GlimvexVideoInput::settings() does.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "camera/CameraControls.h"
#include "module/CameraSettingsDialog.h"

namespace glimvex {

class CameraSettingsWindow {
 public:
  // The dialog for the camera at `devicePath`; "" (or a node that is not a
  // V4L2 camera) gives the dialog that says there is nothing to adjust.
  // Null when GTK has no display.
  static std::unique_ptr<CameraSettingsWindow> open(const std::string& devicePath, GtkWindow* parent = nullptr);
  // Saves and closes the dialog if it is still open.
  ~CameraSettingsWindow();
  CameraSettingsWindow(const CameraSettingsWindow&) = delete;
  CameraSettingsWindow& operator=(const CameraSettingsWindow&) = delete;

  bool isOpen() const { return dialog_ != nullptr; }
  const std::string& devicePath() const { return devicePath_; }
  void present();
  GtkWidget* dialog() const { return dialog_; }

 private:
  CameraSettingsWindow() = default;
  void close();
  void save();
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);

  std::string devicePath_;
  std::unique_ptr<CameraControls> controls_;  // null: a source without controls
  std::unique_ptr<CameraControls> none_;
  std::unique_ptr<CameraSettingsModel> model_;
  GtkWidget* dialog_ = nullptr;
};

}  // namespace glimvex
