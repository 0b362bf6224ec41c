// The camera settings dialog under a private X server, over a fake camera.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "module/CameraSettingsDialog.h"
#include "open_camera.h"
#include "camera/GlimvexVideoInput.h"
#include "camera/SettingsPreference.h"
#include "platform/gtk/sheet.h"
#include "support.h"

namespace {

using camtest::FakeCameraDevice;

// Searches depth first and returns the first match, or null. The widget still belongs to its
// parent, so the caller must not release it. Only the list of children is a copy and is freed
// here.
GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = findNamed(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

// Must give the same name as the dialog gives its widgets, padded to eight hex digits: id 0x1
// becomes control-0x00000001. That is 18 characters, so the buffer has room.
std::string nameOf(uint32_t id) {
  char buf[24];
  g_snprintf(buf, sizeof buf, "control-0x%08x", id);
  return buf;
}

class SettingsDialogTest : public camtest::ConfigHomeTest {
 protected:
  // A fatal failure in SetUp makes googletest skip the test's body, so no GTK call is made without
  // a display.
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ASSERT_TRUE(glimvex::ensureGtk()) << "no X display";
  }
  GtkWidget* widget(GtkWidget* dialog, uint32_t id) {
    GtkWidget* w = findNamed(dialog, nameOf(id));
    EXPECT_TRUE(w) << nameOf(id);
    return w;
  }
};

TEST_F(SettingsDialogTest, WidgetsDriveTheCameraLive) {
  FakeCameraDevice cam;
  glimvex::CameraSettingsModel model(cam);
  // The dialog is built but not run, so the test drives it directly and no main loop is needed.
  GtkWidget* dialog = glimvex::buildCameraSettingsDialog(model, nullptr);
  GtkWidget* brightness = widget(dialog, FakeCameraDevice::kBrightness);
  GtkWidget* contrast = widget(dialog, FakeCameraDevice::kContrast);
  GtkWidget* autoWb = widget(dialog, FakeCameraDevice::kAutoWhiteBalance);
  GtkWidget* temperature = widget(dialog, FakeCameraDevice::kTemperature);
  GtkWidget* power = widget(dialog, FakeCameraDevice::kPowerLine);
  ASSERT_TRUE(GTK_IS_SCALE(brightness));
  ASSERT_TRUE(GTK_IS_SWITCH(autoWb));
  ASSERT_TRUE(GTK_IS_COMBO_BOX(power));
  // The widgets show the camera's values.
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(contrast)), 32);
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(autoWb)));
  EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(power)), "1");
  // The temperature cannot be changed by hand while automatic white balance is on.
  EXPECT_FALSE(gtk_widget_get_sensitive(temperature));

  // Setting the value from code emits the same signal as dragging the slider, so the dialog's own
  // handler carries it to the camera.
  gtk_range_set_value(GTK_RANGE(brightness), 10);
  EXPECT_EQ(cam.values_[FakeCameraDevice::kBrightness], 10);
  gtk_range_set_value(GTK_RANGE(contrast), 37);  // off the camera's step: snapped
  EXPECT_EQ(cam.values_[FakeCameraDevice::kContrast], 36);
  // The slider must show the value the camera took and not the 37 that was asked for.
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(contrast)), 36);
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(power), "2");
  EXPECT_EQ(cam.values_[FakeCameraDevice::kPowerLine], 2);
  gtk_switch_set_active(GTK_SWITCH(autoWb), FALSE);
  EXPECT_EQ(cam.values_[FakeCameraDevice::kAutoWhiteBalance], 0);
  EXPECT_TRUE(gtk_widget_get_sensitive(temperature));
  gtk_range_set_value(GTK_RANGE(temperature), 3000);
  EXPECT_EQ(cam.values_[FakeCameraDevice::kTemperature], 3000);

  // This only emits the response signal. The dialog stays open, so its widgets can be checked
  // against the restored defaults.
  gtk_dialog_response(GTK_DIALOG(dialog), glimvex::kResponseDefaults);
  EXPECT_EQ(cam.values_[FakeCameraDevice::kBrightness], 0);
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(brightness)), 0);
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(autoWb)));
  EXPECT_FALSE(gtk_widget_get_sensitive(temperature));
  // The dialog goes before the model and the camera that it works on, which are locals of this
  // test.
  gtk_widget_destroy(dialog);
}

TEST_F(SettingsDialogTest, ACameraWithoutControlsSaysSo) {
  FakeCameraDevice cam;
  cam.controls_.clear();
  glimvex::CameraSettingsModel model(cam);
  GtkWidget* dialog = glimvex::buildCameraSettingsDialog(model, nullptr);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(content));
  bool said = false;
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_LABEL(l->data))
      said = std::string(gtk_label_get_text(GTK_LABEL(l->data))).find("no adjustable") != std::string::npos;
  g_list_free(children);
  EXPECT_TRUE(said);
  gtk_widget_destroy(dialog);
}

// Keeps firing until its source is removed, because the first tick may come before the dialog is
// open.
gboolean closeDialogs(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next)
    if (GTK_IS_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CLOSE);
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

TEST_F(SettingsDialogTest, FrameSourceDialogForASourceWithoutControlsSavesNothing) {
  glimvex::CameraOptions o;
  o.source = "test:smpte";
  auto cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam);
  // The timer is started first, since the call that opens the dialog blocks this thread until
  // something closes it.
  const guint closer = g_timeout_add(50, closeDialogs, nullptr);
  // Returns once the dialog is closed.
  cam->settings([](glimvex::CameraSettingsModel& m) { glimvex::runCameraSettingsDialog(m, nullptr); });
  // Left running, the timer would close the dialogs of later tests too.
  g_source_remove(closer);
  // Closing the dialog without a change must leave no preferences file behind.
  EXPECT_FALSE(std::filesystem::exists(glimvex::hostPreferencesPath()));
  EXPECT_FALSE(cam->mySGVideoSettings);
  auto frame = cam->getImage();  // capture kept running
  EXPECT_TRUE(frame);
  EXPECT_EQ(cam->lastStatus(), glimvex::kGrabOK);
}

}  // namespace
