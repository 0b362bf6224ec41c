// The camera picker's list, named cameras and the re-opening of a camera that
// was unplugged, against GStreamer's real device monitor with a fake device
// provider registered in this process (which hides the machine's own cameras).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera/GlimvexVideoInput.h"
#include "camera/camera_list.h"
#include "open_camera.h"
#include "module/cameras.h"
#include "platform/media/gst_util.h"
#include "fake_cameras.h"
#include "support.h"

namespace {

using camtest::pixelAt;
using camtest::Rgb;
using Clock = std::chrono::steady_clock;

class CameraListTest : public camtest::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ASSERT_TRUE(glimvex::gst::ensureInitialised());
    ASSERT_TRUE(glimvex_fake_cameras_register());
    glimvex_fake_cameras_unplug_all();
  }
  void TearDown() override {
    glimvex_fake_cameras_unplug_all();
    ConfigHomeTest::TearDown();
  }
  static glimvex::CameraOptions options(const std::string& source) {
    glimvex::CameraOptions o;
    o.source = source;
    o.openTimeoutSeconds = 5;
    return o;
  }
  // Polls until the centre pixel of the newest frame is near `want`.
  static bool showsColour(GlimvexVideoInput& cam, Rgb want, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    do {
      auto frame = cam.getImage();
      const Rgb got = frame ? pixelAt(frame->bitmapData(), 100, 75) : Rgb{0, 0, 0};
      if (std::abs(got.r - want.r) < 24 && std::abs(got.g - want.g) < 24 && std::abs(got.b - want.b) < 24)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < end);
    return false;
  }
};

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

TEST_F(CameraListTest, ListsConnectedCamerasByNameBetweenDefaultAndTestPatternAndKeepsAnAbsentStoredOne) {
  auto directory = glimvex::systemCameraDirectory();
  glimvex_fake_cameras_plug("Fake Cam A", "red");
  glimvex_fake_cameras_plug("Fake Cam B", "green");

  auto choices = glimvex::cameraChoices(*directory);
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_EQ(choices[0].label, "Default camera");
  EXPECT_EQ(choices[0].source, "default");
  EXPECT_EQ(choices[1].label, "Fake Cam A");
  EXPECT_EQ(choices[1].source, "camera:Fake Cam A");
  EXPECT_EQ(choices[2].label, "Fake Cam B");
  EXPECT_EQ(choices[3].label, "Test pattern");
  EXPECT_EQ(choices[3].source, "test");

  choices = glimvex::cameraChoices(*directory, "camera:Gone Cam");
  ASSERT_EQ(choices.size(), 5u);
  EXPECT_EQ(choices[3].label, "Gone Cam (not connected)");
  EXPECT_EQ(choices[3].source, "camera:Gone Cam");
  EXPECT_FALSE(choices[3].present);

  // Whatever other providers this machine has (the V4L2 one with its real
  // cameras) are hidden while the fake one is registered.
  GstDeviceProviderFactory* factory = gst_device_provider_factory_find("glimvexfakecameras");
  ASSERT_TRUE(factory);
  GstDeviceProvider* fake = gst_device_provider_factory_get(factory);
  gchar** hidden = gst_device_provider_get_hidden_providers(fake);
  GList* all = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
  for (GList* l = all; l; l = l->next) {
    const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(l->data));
    const bool isHidden = hidden && g_strv_contains(hidden, name);
    EXPECT_EQ(isHidden, g_strcmp0(name, "glimvexfakecameras") != 0) << name;
  }
  gst_plugin_feature_list_free(all);
  g_strfreev(hidden);
  gst_object_unref(fake);
  gst_object_unref(factory);

  EXPECT_TRUE(glimvex::cameraPresent(*directory, "camera:Fake Cam B"));
  EXPECT_FALSE(glimvex::cameraPresent(*directory, "camera:Gone Cam"));
  glimvex_fake_cameras_unplug("Fake Cam B");
  EXPECT_FALSE(glimvex::cameraPresent(*directory, "camera:Fake Cam B"));
  EXPECT_EQ(glimvex::cameraChoices(*directory).size(), 3u);
}

TEST_F(CameraListTest, OpensTheNamedCameraAndTheDefaultOneIsTheFirst) {
  glimvex_fake_cameras_plug("Fake Cam A", "red");
  glimvex_fake_cameras_plug("Fake Cam B", "green");
  {
    auto cam = glimvex::test::openCamera(options("camera:Fake Cam B"));
    ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
    EXPECT_TRUE(showsColour(*cam, kGreen, 5));
    cam->stop();
  }
  {
    auto cam = glimvex::test::openCamera(options("default"));
    ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
    EXPECT_TRUE(showsColour(*cam, kRed, 5));
    cam->stop();
  }
  // A name as the user remembers it: letter case does not count.
  {
    auto cam = glimvex::test::openCamera(options("camera:fake cam b"));
    ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
    EXPECT_TRUE(showsColour(*cam, kGreen, 5));
    cam->stop();
  }
  EXPECT_TRUE(glimvex::cameraPresent(*glimvex::systemCameraDirectory(), "camera:FAKE CAM A"));
  // A name that is not there: the message says which ones are.
  EXPECT_FALSE(glimvex::test::openCamera(options("camera:Gone Cam")));
  EXPECT_EQ(glimvex::test::lastOpenError(),
            "the camera \"Gone Cam\" is not connected; connected: \"Fake Cam A\", \"Fake Cam B\"");
  // Held by another program: listed, but it does not open.
  glimvex_fake_cameras_plug("Fake Cam A", "busy");
  EXPECT_FALSE(glimvex::test::openCamera(options("camera:Fake Cam A")));
  EXPECT_NE(glimvex::test::lastOpenError(), "");
  glimvex_fake_cameras_unplug_all();
  EXPECT_FALSE(glimvex::test::openCamera(options("default")));
  EXPECT_EQ(glimvex::test::lastOpenError(), "no camera found");
  EXPECT_FALSE(glimvex::test::openCamera(options("camera:Fake Cam A")));
  EXPECT_EQ(glimvex::test::lastOpenError(), "the camera \"Fake Cam A\" is not connected (no camera is)");
}

TEST_F(CameraListTest, AnUnpluggedCameraIsReopenedWhenItComesBack) {
  camtest::LogCapture log;
  glimvex_fake_cameras_plug("Fake Cam A", "red");
  auto cam = glimvex::test::openCamera(options("camera:Fake Cam A"));
  ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
  ASSERT_TRUE(showsColour(*cam, kRed, 5));
  EXPECT_FALSE(cam->needsReopen());

  glimvex_fake_cameras_unplug("Fake Cam A");
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (cam->lastStatus() != glimvex::kGrabDeviceError && Clock::now() < end) {
    cam->taskGrabber();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(cam->lastStatus(), glimvex::kGrabDeviceError);
  EXPECT_TRUE(cam->needsReopen());
  // Not back yet: the reopening fails, the last picture stays, nothing more is logged.
  EXPECT_FALSE(cam->reopen(options("camera:Fake Cam A")));
  EXPECT_TRUE(cam->needsReopen());
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(showsColour(*cam, kRed, 0));
  EXPECT_EQ(log.count("error: -1 (Camera Disconnected!?)"), 1);

  // Plugged back (pointing at something else now, so the new pictures show).
  glimvex_fake_cameras_plug("Fake Cam A", "blue");
  std::string why;
  ASSERT_TRUE(cam->reopen(options("camera:Fake Cam A"), &why)) << why;
  EXPECT_TRUE(showsColour(*cam, kBlue, 5));
  EXPECT_FALSE(cam->needsReopen());
  EXPECT_EQ(cam->firstT, 1);

  // The next unplug is a new episode with its own line.
  glimvex_fake_cameras_unplug("Fake Cam A");
  const auto end2 = Clock::now() + std::chrono::seconds(10);
  while (cam->lastStatus() != glimvex::kGrabDeviceError && Clock::now() < end2) {
    cam->taskGrabber();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(log.count("error: -1 (Camera Disconnected!?)"), 2);
  cam->stop();
  EXPECT_FALSE(cam->needsReopen());
  EXPECT_FALSE(cam->reopen(options("camera:Fake Cam A")));
}

}  // namespace

namespace {

// camera:NAME as people type it: letter case does not count, in any script;
// a name that is not UTF-8 is compared by its ASCII letters, never read past.
TEST(CameraNames, MatchWithoutRegardToCase) {
  struct Case {
    const char* shown;
    std::string given;
    bool match;
  };
  const Case cases[] = {
      {"HD Webcam C270", "HD Webcam C270", true},
      {"HD Webcam C270", "hd webcam c270", true},
      {"Kamera Größe", "KAMERA GRÖSSE", true},  // ß folds to ss
      {"Éclair Cam", "éclair cam", true},
      {"HD Webcam C270", "HD Webcam C27", false},
      {"HD Webcam C270", "HD Webcam C270 ", false},
      {"Cam\xF0", "cam\xF0", true},
      {"Cam\xF0", "cam", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glimvex::cameraNameMatches(c.shown, c.given), c.match) << c.shown << " / " << c.given;
}

}  // namespace
