// The camera settings dialog of the frame source on the fake camera
// /dev/video7, under a private X server: what the user sets reaches the
// device at once, lands in the blob, and comes back at the next opening.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <memory>

#include "camera/CameraSettings.h"
#include "camera/CameraSettingsModel.h"
#include "camera/CameraControls.h"
#include "../common/open_camera.h"
#include "camera/GlimvexVideoInput.h"
#include "camera/SettingsPreference.h"
#include "module/CameraSettingsDialog.h"
#include "fake_camera.h"
#include "platform/gtk/sheet.h"
#include "support.h"  // tests/module: TempConfigHome

namespace {

using namespace v4l2test;

// Searches depth first, the root before its children, and returns the first widget with that name
// or null. The widget still belongs to its parent, so callers must not release it.
GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  // GTK returns the class name for a widget that was given no name, so the comparison never meets
  // a null string.
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  // The list is a new one that must be freed here, but the widgets in it carry no extra reference.
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = findNamed(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

// Builds the name the dialog gives a control's widget, so both sides must keep the same format.
// V4L2_CID_BRIGHTNESS, 0x980900, becomes "control-0x00980900": 18 characters and the terminator,
// which fit in 24 bytes.
GtkWidget* control(GtkWidget* dialog, uint32_t id) {
  char name[24];
  g_snprintf(name, sizeof name, "control-0x%08x", id);
  return findNamed(dialog, name);
}

// The dialog on screen, null before it is shown.
GtkWidget* shownDialog() {
  // GTK also lists hidden top-level windows, so visibility is tested as well as type.
  GtkWidget* dialog = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l && !dialog; l = l->next)
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
  g_list_free(windows);
  return dialog;
}

// What the user does in the open dialog: runs inside its modal loop.
struct User {
  // Filled in by act() and read after the dialog has closed. Both happen on the thread of the main
  // loop, so no lock is needed.
  bool done = false;
  std::string problem;
  static gboolean act(gpointer data) {
    auto* self = static_cast<User*>(data);
    GtkWidget* dialog = shownDialog();
    // The timer can fire before the dialog is visible. It then stays installed and tries again at
    // the next interval.
    if (!dialog) return G_SOURCE_CONTINUE;
    GtkWidget* brightness = control(dialog, V4L2_CID_BRIGHTNESS);
    GtkWidget* power = control(dialog, V4L2_CID_POWER_LINE_FREQUENCY);
    GtkWidget* whiteBalance = control(dialog, V4L2_CID_AUTO_WHITE_BALANCE);
    // These checks are false for null as well as for a widget of another type, so a control that
    // was not found ends in the else branch.
    if (GTK_IS_RANGE(brightness) && GTK_IS_COMBO_BOX(power) && GTK_IS_SWITCH(whiteBalance)) {
      // Setting the value emits the slider's change signal before the call returns, so the camera
      // can be checked on the very next line.
      gtk_range_set_value(GTK_RANGE(brightness), 30);
      if (FakeCamera::control(V4L2_CID_BRIGHTNESS) != 30) self->problem = "the slider did not reach the camera";
      // The id is the menu index as text, and index 2 is the entry for 60 Hz.
      gtk_combo_box_set_active_id(GTK_COMBO_BOX(power), "2");
      gtk_switch_set_active(GTK_SWITCH(whiteBalance), FALSE);
    } else {
      self->problem = "the dialog lacks the camera's controls";
    }
    // Reached even when controls are lacking, so the modal loop ends and the test reports the
    // problem instead of hanging.
    self->done = true;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return G_SOURCE_REMOVE;
  }
};

// Follows three values from the widgets to the driver, from there into the saved blob, and back to
// the driver when a new camera object opens the device.
TEST(DialogOverFakeCamera, WhatTheUserSetsReachesTheCameraIsSavedAndRestoredAtTheNextOpening) {
  ASSERT_TRUE(FakeCamera::loaded()) << "the fake camera library is not preloaded";
  ASSERT_TRUE(glimvex::ensureGtk()) << "no X display";
  glimvex::test::TempConfigHome home;
  FakeCamera::reset();
  glimvex::CameraOptions o;
  o.source = kDevice;
  o.openTimeoutSeconds = 10;
  auto cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam) << glimvex::test::lastOpenError();

  User user;
  // Must be installed before settings(), which does not return until the dialog closes. The timer
  // removes itself when it closes the dialog, so it does not outlive `user`.
  g_timeout_add(20, &User::act, &user);
  cam->settings([](glimvex::CameraSettingsModel& m) { glimvex::runCameraSettingsDialog(m, nullptr); });
  ASSERT_TRUE(user.done);
  EXPECT_EQ(user.problem, "");
  EXPECT_EQ(FakeCamera::control(V4L2_CID_BRIGHTNESS), 30);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_POWER_LINE_FREQUENCY), 2);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  EXPECT_TRUE(cam->grabber()->running());  // capture went on behind the dialog
  cam->taskGrabber();
  EXPECT_TRUE(cam->cameraOK());

  // Reads the blob back under the name the camera saves it with. It has to decode, carry this
  // camera's card name and hold the brightness the user chose.
  std::unique_ptr<UserData> blob;
  ASSERT_EQ(GetSettingsPreference("Glimvex", blob), 0);
  ASSERT_TRUE(blob);
  const auto saved = glimvex::decodeCameraSettings(*blob);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->device.card, kCard);
  EXPECT_NE(std::find(saved->values.begin(), saved->values.end(), std::pair<uint32_t, int32_t>(V4L2_CID_BRIGHTNESS, 30)),
            saved->values.end());

  cam->stop();
  cam.reset();
  FakeCamera::unplug();  // a replugged camera starts from its defaults
  FakeCamera::replug();
  // Proves that the device has forgotten the 30, so finding it again after the opening can only
  // come from the saved blob.
  ASSERT_EQ(FakeCamera::control(V4L2_CID_BRIGHTNESS), 0);
  cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
  EXPECT_EQ(FakeCamera::control(V4L2_CID_BRIGHTNESS), 30);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_POWER_LINE_FREQUENCY), 2);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  cam->stop();
}

// A driver may report a control of one value at INT32_MAX: the dialog shows
// it as a scale that cannot move, and nothing overflows on the way.
TEST(DialogOverFakeCamera, AControlOfOneValueAtInt32MaxIsShownAndCannotMove) {
  ASSERT_TRUE(FakeCamera::loaded()) << "the fake camera library is not preloaded";
  ASSERT_TRUE(glimvex::ensureGtk()) << "no X display";
  glimvex::test::TempConfigHome home;
  FakeCamera::reset();
  // Set before the control channel is opened, so the channel sees the extreme range from the
  // start.
  ScopedEnv extreme("FAKE_V4L2_BRIGHTNESS_AT_INT32_MAX", "1");
  auto controls = glimvex::openV4l2Controls(kDevice);
  ASSERT_TRUE(controls);
  glimvex::CameraSettingsModel model(*controls);
  struct Look {
    // The starting values are chosen to fail: if the slider is not found, `lower` stays 0 and
    // `sensitive` stays true, and the expectations at the end catch it.
    bool done = false;
    double lower = 0, upper = 0, value = 0;
    bool sensitive = true;
    static gboolean act(gpointer data) {
      auto* self = static_cast<Look*>(data);
      GtkWidget* dialog = shownDialog();
      if (!dialog) return G_SOURCE_CONTINUE;
      if (GtkWidget* w = control(dialog, V4L2_CID_BRIGHTNESS); GTK_IS_RANGE(w)) {
        GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(w));
        self->lower = gtk_adjustment_get_lower(a);
        self->upper = gtk_adjustment_get_upper(a);
        self->sensitive = gtk_widget_get_sensitive(w);
        gtk_range_set_value(GTK_RANGE(w), self->upper);  // as far as the range goes
        self->value = gtk_range_get_value(GTK_RANGE(w));
      }
      self->done = true;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
      return G_SOURCE_REMOVE;
    }
  } look;
  g_timeout_add(20, &Look::act, &look);
  glimvex::runCameraSettingsDialog(model, nullptr);
  ASSERT_TRUE(look.done);
  // A double holds 2147483647 exactly, and larger numbers too, so a range whose end lies above
  // INT32_MAX can be shown without integer overflow. A scale needs an upper end above its lower
  // one even for a single value, so it is the insensitive state that keeps the user from moving
  // it.
  EXPECT_EQ(look.lower, double{INT32_MAX});
  EXPECT_GT(look.upper, look.lower);
  EXPECT_FALSE(look.sensitive);
}

}  // namespace
