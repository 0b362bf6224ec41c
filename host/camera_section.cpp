#include "host/camera_section.h"

#include <gtk/gtk.h>

#include "platform/gtk/sheet.h"

namespace glimvex::host {
namespace {

void on_ok(GtkButton*, gpointer self) { static_cast<CameraSection*>(self)->onOk(); }
void on_camera_settings(GtkButton*, gpointer self) { static_cast<CameraSection*>(self)->onCameraSettings(); }

}  // namespace

std::unique_ptr<CameraSection> CameraSection::attach(GtkWindow* sheet, std::unique_ptr<CameraDirectory> directory,
                                                     Hooks hooks) {
  if (!sheet) return nullptr;
  GtkWidget* root = GTK_WIDGET(sheet);
  GtkWidget* list = findWidgetById(root, "cameraList");
  GtkWidget* button = findWidgetById(root, "cameraSettingsButton");
  GtkWidget* keep = findWidgetById(root, "keepAspectCheck");
  GtkWidget* ok = findWidgetById(root, "okButton");
  if (!list || !GTK_IS_COMBO_BOX_TEXT(list) || !button || !GTK_IS_BUTTON(button) || !keep ||
      !GTK_IS_TOGGLE_BUTTON(keep) || !ok || !GTK_IS_BUTTON(ok))
    return nullptr;
  std::unique_ptr<CameraSection> self(new CameraSection);
  self->sheet_ = sheet;
  self->list_ = list;
  self->button_ = button;
  self->keep_ = keep;
  self->ok_ = ok;
  GtkWidget* publish = findWidgetById(root, "publishCameraCheck");
  self->publish_ = publish && GTK_IS_TOGGLE_BUTTON(publish) ? publish : nullptr;
  self->directory_ = std::move(directory);
  self->hooks_ = std::move(hooks);
  // The sheet belongs to the module, which may take it down first.
  for (GtkWidget** w : {&self->list_, &self->button_, &self->keep_, &self->ok_, &self->publish_})
    if (*w) g_object_add_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
  // After the module's own OK handler, which takes the sheet down and stores its settings.
  g_signal_connect(ok, "clicked", G_CALLBACK(on_ok), self.get());
  g_signal_connect(button, "clicked", G_CALLBACK(on_camera_settings), self.get());
  self->show();
  return self;
}

CameraSection::~CameraSection() {
  for (GtkWidget** w : {&list_, &button_, &keep_, &ok_, &publish_}) {
    if (!*w) continue;  // gone with the sheet, and its handlers with it
    g_signal_handlers_disconnect_by_data(*w, this);
    g_object_remove_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
  }
}

void CameraSection::show() {
  if (!list_ || !keep_) return;
  const HostCameraSettings stored = loadHostCameraSettings();
  const std::string chosen = stored.source.value_or(kDefaultCameraSource);
  GtkComboBoxText* list = GTK_COMBO_BOX_TEXT(list_);
  gtk_combo_box_text_remove_all(list);
  for (const CameraChoice& c : cameraChoices(*directory_, chosen))
    gtk_combo_box_text_append(list, c.source.c_str(), c.label.c_str());
  if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(list), chosen.c_str()))
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(list), kDefaultCameraSource);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(keep_), stored.keepAspect);
  if (publish_) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(publish_), stored.publishCamera);
  shownSource_ = chosenSource();
  shownKeepAspect_ = keepAspect();
  shownPublish_ = publishCamera();
}

std::string CameraSection::chosenSource() const {
  const gchar* id = list_ ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(list_)) : nullptr;
  return id ? id : kDefaultCameraSource;
}

bool CameraSection::keepAspect() const { return keep_ && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(keep_)); }

bool CameraSection::publishCamera() const {
  if (!publish_) return loadHostCameraSettings().publishCamera;  // kept as stored
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(publish_));
}

void CameraSection::onOk() {
  HostCameraSettings s;
  s.source = chosenSource();
  s.keepAspect = keepAspect();
  s.publishCamera = publishCamera();
  storeHostCameraSettings(s);
  const bool cameraChanged = *s.source != shownSource_, keepChanged = s.keepAspect != shownKeepAspect_;
  const bool publishChanged = s.publishCamera != shownPublish_;
  shownSource_ = *s.source;
  shownKeepAspect_ = s.keepAspect;
  shownPublish_ = s.publishCamera;
  if (hooks_.saved) hooks_.saved(s, cameraChanged, keepChanged);
  if (publishChanged && hooks_.publishChanged) hooks_.publishChanged(s.publishCamera);
}

void CameraSection::onCameraSettings() {
  if (hooks_.openCameraSettings) hooks_.openCameraSettings(chosenSource());
}

}  // namespace glimvex::host
