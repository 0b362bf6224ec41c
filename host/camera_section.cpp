/*
 * Ties the camera widgets of a settings sheet to the stored host settings. attach() finds the
 * widgets, connects their signals and calls show(), which fills the lists and records what they
 * display as the baseline. Choosing a camera rebuilds the mode list for it. OK reads the widgets,
 * stores the result, compares it with the baseline and tells the hooks what changed. The widget
 * pointers turn null when the sheet is destroyed, so the methods test them before use.
 */
#include "host/camera_section.h"

#include <gtk/gtk.h>

#include "platform/core/i18n.h"
#include "platform/gtk/sheet.h"

namespace glimvex::host {
namespace {

// The handlers get the section as their user data, and the destructor disconnects them by that
// same pointer.
void on_ok(GtkButton*, gpointer self) { static_cast<CameraSection*>(self)->onOk(); }
void on_camera_settings(GtkButton*, gpointer self) { static_cast<CameraSection*>(self)->onCameraSettings(); }
void on_camera_chosen(GtkComboBox*, gpointer self) { static_cast<CameraSection*>(self)->onCameraChosen(); }

// Parts that are 0 are left out: 1280, 720 and 0 read "1280 × 720", while 0, 0 and 30 read "30
// frames per second".
std::string modeLabel(const CameraMode& m) {
  if (m.width > 0 && m.fps > 0) return glimvex::format(_("%d × %d at %d frames per second"), m.width, m.height, m.fps);
  if (m.width > 0) return glimvex::format(_("%d × %d"), m.width, m.height);
  return glimvex::format(_("%d frames per second"), m.fps);
}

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
  // Created only after the required widgets have been checked, so a sheet that lacks one is left
  // without handlers or weak pointers.
  std::unique_ptr<CameraSection> self(new CameraSection);
  self->sheet_ = sheet;
  self->list_ = list;
  self->button_ = button;
  self->keep_ = keep;
  self->ok_ = ok;
  // The mode list and the publishing switch are optional: a missing or mistyped widget becomes
  // null and the section works without it.
  GtkWidget* modes = findWidgetById(root, "cameraModeList");
  self->modes_ = modes && GTK_IS_COMBO_BOX_TEXT(modes) ? modes : nullptr;
  GtkWidget* publish = findWidgetById(root, "publishCameraCheck");
  self->publish_ = publish && GTK_IS_TOGGLE_BUTTON(publish) ? publish : nullptr;
  self->directory_ = std::move(directory);
  self->hooks_ = std::move(hooks);
  // The sheet belongs to the module, which may take it down first.
  for (GtkWidget** w : {&self->list_, &self->button_, &self->keep_, &self->ok_, &self->modes_, &self->publish_})
    if (*w) g_object_add_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer*>(w));
  // After the module's own OK handler, which takes the sheet down and stores its settings.
  g_signal_connect(ok, "clicked", G_CALLBACK(on_ok), self.get());
  g_signal_connect(button, "clicked", G_CALLBACK(on_camera_settings), self.get());
  g_signal_connect(list, "changed", G_CALLBACK(on_camera_chosen), self.get());
  // Runs last because it needs the directory and the widget pointers set above.
  self->show();
  return self;
}

CameraSection::~CameraSection() {
  for (GtkWidget** w : {&list_, &button_, &keep_, &ok_, &modes_, &publish_}) {
    if (!*w) continue;  // gone with the sheet, and its handlers with it
    // The sheet can outlive the section, and a handler left connected would call into freed
    // memory. The weak pointer goes for the same reason: GTK would later write null into a member
    // that no longer exists.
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
  // Fails when no row has the stored id; the default camera is then selected instead.
  if (!gtk_combo_box_set_active_id(GTK_COMBO_BOX(list), chosen.c_str()))
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(list), kDefaultCameraSource);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(keep_), stored.keepAspect);
  if (publish_) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(publish_), stored.publishCamera);
  // Called directly so that the mode list is filled even if the selection above sent no "changed"
  // signal. It must come before the baseline is read, which includes the mode.
  onCameraChosen();
  // Read back from the widgets rather than from the stored settings, so that a fallback selection
  // does not count as a change made by the user.
  shownSource_ = chosenSource();
  shownKeepAspect_ = keepAspect();
  shownMode_ = chosenMode();
  shownPublish_ = publishCamera();
}

void CameraSection::onCameraChosen() {
  if (!modes_) return;
  // The chosen camera's modes, and the one stored for it selected.
  GtkComboBoxText* modes = GTK_COMBO_BOX_TEXT(modes_);
  gtk_combo_box_text_remove_all(modes);
  gtk_combo_box_text_append(modes, "", _("The camera's own choice"));
  const std::string source = chosenSource();
  const std::string name = cameraNameOfSource(source);
  std::vector<CameraMode> offered;
  // Only cameras have modes to offer; for a file, a URI or a test pattern the list keeps just its
  // first row, plus a stored mode if there is one.
  if (!name.empty() || source == kDefaultCameraSource) {
    for (const CameraDevice& d : directory_->cameras()) {
      // With the default source the name is empty, so nothing is skipped and the first camera is
      // taken.
      if (!name.empty() && d.name != name) continue;
      offered = offeredCameraModes(d.modes);
      break;  // the first camera of the name (or the first camera) is the one that opens
    }
  }
  const CameraMode stored = loadCameraMode(source);
  // True from the start when no mode is stored, as the first row already stands for that. With 640
  // × 480 stored and only 1280 × 720 offered it stays false, and the stored mode gets a row of its
  // own.
  bool storedListed = !stored.chosen();
  for (const CameraMode& m : offered) {
    gtk_combo_box_text_append(modes, cameraModeText(m).c_str(), modeLabel(m).c_str());
    storedListed = storedListed || m == stored;
  }
  // A stored mode the camera does not list now stays, as a stored camera does.
  if (!storedListed) gtk_combo_box_text_append(modes, cameraModeText(stored).c_str(), modeLabel(stored).c_str());
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(modes), cameraModeText(stored).c_str());
  // Greyed out when the first row is the only one.
  gtk_widget_set_sensitive(modes_, !offered.empty() || stored.chosen());
}

CameraMode CameraSection::chosenMode() const {
  const gchar* id = modes_ ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(modes_)) : nullptr;
  // No list, no selection or an id that does not parse all give the empty mode.
  return id ? parseCameraMode(id).value_or(CameraMode{}) : CameraMode{};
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

// The settings are stored before the hooks run, so a hook that loads them again sees the new
// values.
void CameraSection::onOk() {
  HostCameraSettings s;
  s.source = chosenSource();
  s.keepAspect = keepAspect();
  s.publishCamera = publishCamera();
  storeHostCameraSettings(s);
  const CameraMode mode = chosenMode();
  // The mode is kept under its source, so each camera has its own. Without a mode list nothing is
  // written, and a mode stored earlier survives.
  if (modes_) storeCameraMode(*s.source, mode);
  const bool cameraChanged = *s.source != shownSource_ || (modes_ && mode != shownMode_),
             keepChanged = s.keepAspect != shownKeepAspect_;
  // The baseline moves to the saved values before the hooks are called, so a second OK on the same
  // sheet reports only what changed after the first.
  shownSource_ = *s.source;
  shownKeepAspect_ = s.keepAspect;
  shownMode_ = mode;
  const bool publishChanged = s.publishCamera != shownPublish_;
  shownPublish_ = s.publishCamera;
  if (hooks_.saved) hooks_.saved(s, cameraChanged, keepChanged);
  if (publishChanged && hooks_.publishChanged) hooks_.publishChanged(s.publishCamera);
}

// Passes the camera selected now, which may not have been stored yet.
void CameraSection::onCameraSettings() {
  if (hooks_.openCameraSettings) hooks_.openCameraSettings(chosenSource());
}

}  // namespace glimvex::host
