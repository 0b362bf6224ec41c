#include "module/camera_settings_window.h"

#include <gtk/gtk.h>

#include "camera/CameraControls.h"
#include "camera/CameraSettings.h"
#include "camera/CameraSettingsModel.h"
#include "camera/SettingsPreference.h"
#include "module/CameraSettingsDialog.h"
#include "platform/gtk/sheet.h"

namespace glimvex {
namespace {

constexpr const char* kSettingsKey = "Glimvex";

}  // namespace

std::unique_ptr<CameraSettingsWindow> CameraSettingsWindow::open(const std::string& devicePath, GtkWindow* parent) {
  if (!ensureGtk()) return nullptr;
  std::unique_ptr<CameraSettingsWindow> self(new CameraSettingsWindow);
  self->devicePath_ = devicePath;
  if (!devicePath.empty()) self->controls_ = openV4l2Controls(devicePath);
  if (!self->controls_) self->none_ = std::make_unique<NoCameraControls>();
  self->model_ = std::make_unique<CameraSettingsModel>(self->controls_ ? *self->controls_ : *self->none_);
  self->dialog_ = buildCameraSettingsDialog(*self->model_, parent);
  // Never a nested main loop: the swarm goes on while the dialog is up. Over
  // the (modal) settings window it must be modal too, or that window's grab
  // would keep the user's clicks from it.
  gtk_window_set_modal(GTK_WINDOW(self->dialog_), parent != nullptr);
  g_signal_connect(self->dialog_, "response", G_CALLBACK(&CameraSettingsWindow::on_response), self.get());
  g_signal_connect(self->dialog_, "delete-event", G_CALLBACK(&CameraSettingsWindow::on_delete), self.get());
  // Destroyed by someone else (its parent going): saved all the same.
  g_signal_connect(self->dialog_, "destroy", G_CALLBACK(&CameraSettingsWindow::on_destroy), self.get());
  // Its X window destroyed from outside: closed (and saved) as by its button.
  CameraSettingsWindow* window = self.get();
  closeOnOutsideDestroy(GTK_WINDOW(self->dialog_), [window](GtkWindow*) { window->close(); });
  gtk_window_present(GTK_WINDOW(self->dialog_));
  return self;
}

CameraSettingsWindow::~CameraSettingsWindow() { close(); }

void CameraSettingsWindow::present() {
  if (dialog_) gtk_window_present(GTK_WINDOW(dialog_));
}

void CameraSettingsWindow::close() {
  if (!dialog_) return;
  GtkWidget* dialog = dialog_;
  dialog_ = nullptr;
  g_signal_handlers_disconnect_by_data(dialog, this);
  gtk_widget_destroy(dialog);
  save();
}

void CameraSettingsWindow::on_destroy(GtkWidget*, void* data) {
  auto* self = static_cast<CameraSettingsWindow*>(data);
  self->dialog_ = nullptr;
  self->save();
}

void CameraSettingsWindow::save() {
  if (!controls_) return;  // nothing that could be restored later
  const UserData blob = encodeCameraSettings(model_->settings());
  SaveSettingsPreference(kSettingsKey, &blob);
}

void CameraSettingsWindow::on_response(GtkDialog*, int response, void* self) {
  // "Defaults" is served by the dialog itself and keeps it open.
  if (response != kResponseDefaults) static_cast<CameraSettingsWindow*>(self)->close();
}

int CameraSettingsWindow::on_delete(GtkWidget*, GdkEvent*, void* self) {
  static_cast<CameraSettingsWindow*>(self)->close();
  return TRUE;
}

}  // namespace glimvex
