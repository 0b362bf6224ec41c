// The host's camera settings in host.conf: the stored choice, its fall-back
// when the camera is gone, and the command line that overrides both for one
// run. The camera list is the picker's seam, filled here by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "camera/SettingsPreference.h"
#include "host/host_settings.h"
#include "host/options.h"
#include "platform/core/log.h"
#include "support.h"

namespace {

using glimvex::host::HostCameraSettings;

class ListedCameras final : public glimvex::CameraDirectory {
 public:
  explicit ListedCameras(std::vector<std::string> names) {
    for (auto& n : names) cameras_.push_back({n, ""});
  }
  std::vector<glimvex::CameraDevice> cameras() override {
    ++asked;
    return cameras_;
  }
  int asked = 0;

 private:
  std::vector<glimvex::CameraDevice> cameras_;
};

class HostSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    hadSaved_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadSaved_) setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  std::string conf() const { return dir_.file("glimvex/host.conf"); }
  hosttest::TempDir dir_;
  std::string saved_;
  bool hadSaved_ = false;
};

TEST_F(HostSettingsTest, StoredAtomicallyBesideTheCameraBlobAndReadBack) {
  EXPECT_FALSE(glimvex::host::loadHostCameraSettings().source);
  EXPECT_FALSE(glimvex::host::loadHostCameraSettings().keepAspect);
  const UserData blob = {1, 2, 3, 250};
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &blob), 0);

  ASSERT_TRUE(glimvex::host::storeHostCameraSettings({std::string("camera:HD Webcam C270"), true}));
  HostCameraSettings back = glimvex::host::loadHostCameraSettings();
  EXPECT_EQ(back.source, "camera:HD Webcam C270");
  EXPECT_TRUE(back.keepAspect);
  std::unique_ptr<UserData> kept;
  ASSERT_EQ(GetSettingsPreference("Glimvex", kept), 0);
  EXPECT_EQ(*kept, blob);
  // No temporary file is left beside it.
  EXPECT_EQ(hosttest::listFolder(dir_.file("glimvex")), std::vector<std::string>{"host.conf"});

  // A file that is not a key file is set aside, not overwritten.
  { std::ofstream(conf()) << "\x01 not [a key file\n"; }
  EXPECT_FALSE(glimvex::host::loadHostCameraSettings().source);
  ASSERT_TRUE(glimvex::host::storeHostCameraSettings({std::string("test"), false}));
  EXPECT_EQ(glimvex::host::loadHostCameraSettings().source, "test");
  EXPECT_EQ(hosttest::readFile(conf() + ".bad"), "\x01 not [a key file\n");

  // A keepAspect that is not a boolean reads as off.
  { std::ofstream(conf()) << "[Camera]\nsource=default\nkeepAspect=maybe\n"; }
  EXPECT_FALSE(glimvex::host::loadHostCameraSettings().keepAspect);
}

// The publishing switch: stored beside the camera choice, off unless it
// reads as true.
TEST_F(HostSettingsTest, ThePublishingSwitchIsStoredWithTheCameraChoice) {
  EXPECT_FALSE(glimvex::host::loadHostCameraSettings().publishCamera);
  HostCameraSettings on{std::string("test"), false, true};
  ASSERT_TRUE(glimvex::host::storeHostCameraSettings(on));
  EXPECT_NE(hosttest::readFile(conf()).find("publishCamera=true"), std::string::npos) << hosttest::readFile(conf());
  HostCameraSettings back = glimvex::host::loadHostCameraSettings();
  EXPECT_TRUE(back.publishCamera);
  EXPECT_EQ(back.source, "test");
  EXPECT_FALSE(back.keepAspect);
  for (const char* value : {"maybe", "", "1x"}) {
    { std::ofstream(conf()) << "[Camera]\npublishCamera=" << value << "\n"; }
    EXPECT_FALSE(glimvex::host::loadHostCameraSettings().publishCamera) << value;
  }
}

TEST_F(HostSettingsTest, AHostFileThatIsALinkKeepsItsLink) {
  // A dotfiles folder: host.conf is a link to a file kept elsewhere.
  ASSERT_EQ(mkdir(dir_.file("glimvex").c_str(), 0700), 0);
  const std::string real = dir_.file("dotfiles-host.conf");
  { std::ofstream(real) << "# mine\n[Camera]\nsource=test\n"; }
  ASSERT_EQ(symlink("../dotfiles-host.conf", conf().c_str()), 0);
  const UserData blob = {9, 8, 7};
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &blob), 0);
  struct stat st {};
  ASSERT_EQ(lstat(conf().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  const std::string text = hosttest::readFile(real);
  EXPECT_NE(text.find("# mine"), std::string::npos) << text;
  EXPECT_NE(text.find("source=test"), std::string::npos) << text;
  std::unique_ptr<UserData> back;
  ASSERT_EQ(GetSettingsPreference("Glimvex", back), 0);
  EXPECT_EQ(*back, blob);
  EXPECT_EQ(hosttest::listFolder(dir_.file("glimvex")), std::vector<std::string>{"host.conf"});
}

TEST_F(HostSettingsTest, ThisRunsCameraFromOptionStoredChoiceOrTheDefault) {
  struct Case {
    const char* what;
    std::optional<std::string> option;
    std::optional<std::string> stored;
    std::string expected;  // "" is the default camera
    bool logged;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, "", false},
      {"stored default", std::nullopt, std::string("default"), "", false},
      {"stored test pattern", std::nullopt, std::string("test"), "test", false},
      {"stored camera present", std::nullopt, std::string("camera:Cam Two"), "camera:Cam Two", false},
      {"stored camera gone", std::nullopt, std::string("camera:Gone Cam"), "", true},
      {"option wins", std::string("/dev/video7"), std::string("camera:Cam Two"), "/dev/video7", false},
      {"option wins over a gone camera", std::string("test"), std::string("camera:Gone Cam"), "test", false},
  };
  for (const Case& c : cases) {
    ListedCameras cameras({"Cam One", "Cam Two"});
    std::string said;
    glimvex::setLogObserver([&](const std::string& line) { said += line + "\n"; });
    const std::string got = glimvex::host::cameraForRun(c.option, {c.stored, false}, cameras);
    glimvex::setLogObserver(nullptr);
    EXPECT_EQ(got, c.expected) << c.what;
    if (c.logged) {
      EXPECT_EQ(said, "the chosen camera \"Gone Cam\" is not connected; using the default camera\n") << c.what;
    } else {
      EXPECT_EQ(said, "") << c.what;
    }
    // The device monitor is only asked when a stored camera must be found.
    EXPECT_EQ(cameras.asked > 0, !c.option && c.stored && c.stored->rfind("camera:", 0) == 0) << c.what;
  }
}

TEST_F(HostSettingsTest, KeepAspectOnTheCommandLineIsForOneRun) {
  auto parsed = glimvex::host::parseCommandLine({"--keep-aspect"}, nullptr);
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.keepAspect);
  EXPECT_FALSE(glimvex::host::parseCommandLine({}, nullptr).options.keepAspect);
  EXPECT_NE(glimvex::host::usageText().find("--keep-aspect"), std::string::npos);
  // Parsing stores nothing.
  EXPECT_FALSE(hosttest::fileExists(conf()));
}

}  // namespace

namespace {

class CamerasWithNodes final : public glimvex::CameraDirectory {
 public:
  std::vector<glimvex::CameraDevice> cameras() override {
    return {{"HD Webcam C270", "/dev/video2"}, {"Integrated Camera", ""}, {"HD Webcam C270", "/dev/video4"}};
  }
};

// What --list-cameras prints: the picker's cameras as --camera takes them.
TEST(CameraListing, OneCameraALineAsCameraNameWithItsDevice) {
  CamerasWithNodes cameras;
  // Two cameras of one model share a name; the first is the one that opens.
  EXPECT_EQ(glimvex::host::cameraListing(cameras),
            "camera:HD Webcam C270\t/dev/video2\ncamera:Integrated Camera\n");
  ListedCameras none({});
  EXPECT_EQ(glimvex::host::cameraListing(none), "");
}

// A camera's mode as host.conf keeps it, and the modes a camera lists.
TEST(CameraModes, KeptAsTextAndReadFromTheCamerasList) {
  using glimvex::host::CameraMode;
  struct Case {
    const char* text;
    std::optional<CameraMode> mode;
  };
  const Case cases[] = {
      {"1280x720@30", CameraMode{1280, 720, 30}}, {"1280x720", CameraMode{1280, 720, 0}},
      {"@15", CameraMode{0, 0, 15}},              {"", CameraMode{}},
      {"1280x@30", std::nullopt},                 {"1280x720@", std::nullopt},
      {"0x720", std::nullopt},                    {"-640x480", std::nullopt},
      {"640x480@30fps", std::nullopt},            {"big", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glimvex::host::parseCameraMode(c.text), c.mode) << c.text;
    if (c.mode) {
      EXPECT_EQ(glimvex::host::cameraModeText(*c.mode), c.text);
    }
  }
  EXPECT_EQ(glimvex::host::offeredCameraModes({"640x480 at 30, 15 fps (YUY2)", "1920x1080 (MJPEG)"}),
            (std::vector<CameraMode>{{640, 480, 30}, {640, 480, 15}, {1920, 1080, 0}}));
}

}  // namespace

