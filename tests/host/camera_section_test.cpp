// The settings window's camera section, in this process on the private Xvfb:
// the real interface file, the picker filled through its camera-list seam,
// OK storing the choice in host.conf.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "camera/SettingsPreference.h"
#include "host/camera_section.h"
#include "module/GlimvexLinkField.h"
#include "platform/gtk/sheet.h"
#include "support.h"

namespace {

class ListedCameras final : public glimvex::CameraDirectory {
 public:
  std::vector<glimvex::CameraDevice> cameras() override {
    return {{"Cam One", "", {"640x480 at 30 fps (YUY2)"}},
            {"Cam Two", "", {"640x480 at 30, 15 fps (YUY2)", "1280x720 at 15 fps (MJPEG)"}}};
  }
};

class CameraSectionTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ASSERT_TRUE(glimvex::ensureGtk());
    glimvex::registerLinkField();
    std::string why;
    file = glimvex::InterfaceFile::load(hosttest::sourceDir() + "/resources/GlimvexConfigSheet.ui",
                                        {{"okClick", [this](GObject*) { moduleOk.push_back("module"); }}}, &why);
    ASSERT_TRUE(file) << why;
    sheet = file->window("configSheet");
    ASSERT_TRUE(sheet);
  }
  std::unique_ptr<glimvex::host::CameraSection> attach() {
    glimvex::host::CameraSection::Hooks hooks;
    hooks.openCameraSettings = [this](const std::string& s) { opened.push_back(s); };
    hooks.saved = [this](const glimvex::host::HostCameraSettings& s, bool camera, bool keep) {
      moduleOk.push_back("host");
      saved.push_back({*s.source, camera, keep});
    };
    hooks.publishChanged = [this](bool on) { published.push_back(on); };
    return glimvex::host::CameraSection::attach(sheet, std::make_unique<ListedCameras>(), std::move(hooks));
  }
  GtkWidget* widget(const char* id) { return glimvex::findWidgetById(GTK_WIDGET(sheet), id); }
  std::vector<std::string> listed() { return entries("cameraList"); }
  std::string conf() { return hosttest::readFile(dir.file("glimvex/host.conf")); }
  std::vector<std::string> entries(const char* id) {
    std::vector<std::string> out;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget(id)));
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &it, 0, &text, -1);
      out.push_back(text ? text : "");
      g_free(text);
    }
    return out;
  }

  struct Saved {
    std::string source;
    bool cameraChanged, keepChanged;
  };
  hosttest::TempDir dir;
  std::unique_ptr<glimvex::InterfaceFile> file;
  GtkWindow* sheet = nullptr;
  std::vector<std::string> opened, moduleOk;
  std::vector<Saved> saved;
  std::vector<bool> published;
};

// The switch that publishes the picture as a camera: shown as stored, stored
// on OK with the rest, and the host told only when it was turned.
TEST_F(CameraSectionTest, ThePublishingSwitchIsStoredOnOkAndReportedWhenTurned) {
  ASSERT_TRUE(glimvex::host::storeHostCameraSettings({std::string("test"), true, false}));
  auto section = attach();
  ASSERT_TRUE(section);
  GtkWidget* sw = widget("publishCameraCheck");
  ASSERT_TRUE(sw && GTK_IS_TOGGLE_BUTTON(sw));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sw)));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(sw), TRUE);
  EXPECT_FALSE(glimvex::host::loadHostCameraSettings().publishCamera) << "stored before OK";
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  EXPECT_EQ(published, std::vector<bool>{true});
  auto stored = glimvex::host::loadHostCameraSettings();
  EXPECT_TRUE(stored.publishCamera);
  EXPECT_EQ(stored.source, "test");
  EXPECT_TRUE(stored.keepAspect);

  // Shown again as stored; OK without a turn tells nothing; off again does.
  section->show();
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sw)));
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  EXPECT_EQ(published, std::vector<bool>{true});
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(sw), FALSE);
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  EXPECT_EQ(published, (std::vector<bool>{true, false}));
  EXPECT_FALSE(glimvex::host::loadHostCameraSettings().publishCamera);
}

TEST_F(CameraSectionTest, ListsTheCamerasAndOkStoresTheChoiceBesideTheOtherSettings) {
  const UserData blob = {9, 8, 7};
  // Puts another setting into the same host.conf first; it is read back after OK to show that
  // storing the camera choice left it alone.
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &blob), 0);
  auto section = attach();
  ASSERT_TRUE(section);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Default camera", "Cam One", "Cam Two", "Test pattern"}));
  EXPECT_EQ(section->chosenSource(), "default");
  EXPECT_FALSE(section->keepAspect());

  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("cameraList")), "camera:Cam Two");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("keepAspectCheck")), TRUE);
  gtk_button_clicked(GTK_BUTTON(widget("cameraSettingsButton")));
  EXPECT_EQ(opened, std::vector<std::string>{"camera:Cam Two"});
  // Picking a row and opening the camera's settings may not write yet: the [Camera] group appears
  // with OK.
  EXPECT_EQ(conf().find("[Camera]"), std::string::npos) << "stored before OK";

  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  // The module's OK first, then the host's.
  EXPECT_EQ(moduleOk, (std::vector<std::string>{"module", "host"}));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].source, "camera:Cam Two");
  EXPECT_TRUE(saved[0].cameraChanged);
  EXPECT_TRUE(saved[0].keepChanged);
  const auto stored = glimvex::host::loadHostCameraSettings();
  EXPECT_EQ(stored.source, "camera:Cam Two");
  EXPECT_TRUE(stored.keepAspect);
  std::unique_ptr<UserData> kept;
  ASSERT_EQ(GetSettingsPreference("Glimvex", kept), 0);
  EXPECT_EQ(*kept, blob);

  // OK again without a change: nothing for the host to switch.
  section->show();
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_FALSE(saved[1].cameraChanged);
  EXPECT_FALSE(saved[1].keepChanged);
}

// The picture size and frame rate: the chosen camera's modes, one kept for
// each camera in host.conf (a real key file) beside the other settings.
TEST_F(CameraSectionTest, EachCameraKeepsTheModeChosenForIt) {
  std::filesystem::create_directories(dir.file("glimvex"));
  std::ofstream(dir.file("glimvex/host.conf")) << "# mine\n[Camera]\nkeepAspect=true\n";
  auto section = attach();
  ASSERT_TRUE(section);
  // The default camera is the first one: its modes.
  EXPECT_EQ(entries("cameraModeList"),
            (std::vector<std::string>{"The camera's own choice", "640 × 480 at 30 frames per second"}));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("cameraList")), "camera:Cam Two");
  EXPECT_EQ(entries("cameraModeList"),
            (std::vector<std::string>{"The camera's own choice", "640 × 480 at 30 frames per second",
                                      "640 × 480 at 15 frames per second", "1280 × 720 at 15 frames per second"}));
  EXPECT_EQ(section->chosenMode(), glimvex::host::CameraMode{});
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("cameraModeList")), "1280x720@15");
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].cameraChanged);
  EXPECT_EQ(glimvex::host::loadCameraMode("camera:Cam Two"), (glimvex::host::CameraMode{1280, 720, 15}));
  EXPECT_EQ(glimvex::host::loadCameraMode("camera:Cam One"), glimvex::host::CameraMode{});
  EXPECT_NE(conf().find("[Camera mode]\ncamera:Cam Two=1280x720@15\n"), std::string::npos) << conf();
  EXPECT_NE(conf().find("# mine"), std::string::npos) << conf();

  // Shown again, the stored mode is chosen; another mode alone is a change
  // of camera for the host (it opens the camera anew); the camera's own
  // choice takes the entry away.
  section->show();
  EXPECT_EQ(section->chosenSource(), "camera:Cam Two");
  EXPECT_EQ(section->chosenMode(), (glimvex::host::CameraMode{1280, 720, 15}));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("cameraModeList")), "640x480@30");
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[1].cameraChanged);
  EXPECT_EQ(glimvex::host::loadCameraMode("camera:Cam Two"), (glimvex::host::CameraMode{640, 480, 30}));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget("cameraModeList")), "");
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  EXPECT_EQ(conf().find("camera:Cam Two="), std::string::npos) << conf();
}

TEST_F(CameraSectionTest, AStoredCameraThatIsNotConnectedStaysChosen) {
  // Gone Cam is not among the ListedCameras, so its row can come only from the stored choice.
  ASSERT_TRUE(glimvex::host::storeHostCameraSettings({std::string("camera:Gone Cam"), true}));
  auto section = attach();
  ASSERT_TRUE(section);
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"Default camera", "Cam One", "Cam Two", "Gone Cam (not connected)", "Test pattern"}));
  EXPECT_EQ(section->chosenSource(), "camera:Gone Cam");
  EXPECT_TRUE(section->keepAspect());
  // Confirming the sheet for another reason keeps it.
  gtk_button_clicked(GTK_BUTTON(widget("okButton")));
  EXPECT_EQ(glimvex::host::loadHostCameraSettings().source, "camera:Gone Cam");
  ASSERT_EQ(saved.size(), 1u);
  // OK still calls the hook, but with the flag off, as the choice equals the stored one.
  EXPECT_FALSE(saved[0].cameraChanged);
}

TEST_F(CameraSectionTest, TheModuleMayTakeItsSheetDownFirst) {
  auto section = attach();
  ASSERT_TRUE(section);
  file.reset();  // the module view goes, and its sheet with it
  // With the widgets gone, the getters have to answer with the defaults and show() has to cope as
  // well; a section that went on using the destroyed widgets would touch freed memory here.
  EXPECT_EQ(section->chosenSource(), "default");
  EXPECT_FALSE(section->keepAspect());
  section->show();
  section.reset();
}

TEST_F(CameraSectionTest, ASheetWithoutTheCameraBlockGetsNoSection) {
  // Removes the whole block, so attach() finds none of it and must give null.
  gtk_widget_destroy(widget("cameraSection"));
  EXPECT_FALSE(attach());
}

}  // namespace
