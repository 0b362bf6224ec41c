// The camera settings dialog as a window of its own that does not block the
// main loop, so that the swarm keeps running while the user adjusts the
// camera. It talks to the camera's controls through its own handle on the
// device node, so it does not depend on the frame source (which may be
// stopped or re-opened meanwhile); V4L2 controls act on the running stream
// all the same. Closing it saves the settings under "Glimvex", as
// GlimvexVideoInput::settings() does.
#pragma once

#include <memory>
#include <string>

typedef struct _GtkDialog GtkDialog;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef union _GdkEvent GdkEvent;

namespace glimvex {

class CameraControls;
class CameraSettingsModel;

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
  static void on_destroy(GtkWidget* widget, void* self);
  static void on_response(GtkDialog* dialog, int response, void* self);
  static int on_delete(GtkWidget* widget, GdkEvent* event, void* self);

  std::string devicePath_;
  std::unique_ptr<CameraControls> controls_;  // null: a source without controls
  std::unique_ptr<CameraControls> none_;
  std::unique_ptr<CameraSettingsModel> model_;
  GtkWidget* dialog_ = nullptr;
};

}  // namespace glimvex
