// The frame source and the camera controls on GStreamer's real v4l2src, over
// the fake camera /dev/video7: format negotiation and scaling, the controls,
// the settings blob, a busy, stalled or vanishing camera.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "camera/CameraSettings.h"
#include "../common/open_camera.h"
#include "module/CameraSettingsDialog.h"
#include "camera/GlimvexVideoInput.h"
#include "camera/SettingsPreference.h"
#include "fake_camera.h"
#include "support.h"  // tests/module: TempConfigHome, LogCapture

namespace {

using namespace v4l2test;
using glimvex::test::LogCapture;
using glimvex::test::TempConfigHome;

// The tests count this exact line in the log to tell one report per failure from one per poll, so
// it has to match the wording the frame source logs.
std::string disconnected(int status) { return "error: " + std::to_string(status) + " (Camera Disconnected!?)"; }

// Each test starts from a reset camera and a configuration home of its own. Opening a camera
// restores saved settings, so a home shared between tests would let one test's blob change the
// controls another test expects at their defaults.
class FakeCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against a
    // real /dev/video7 or a missing one. TearDown() still runs, with home_ null.
    ASSERT_TRUE(FakeCamera::loaded()) << "the fake camera library is not preloaded";
    FakeCamera::reset();
    home_ = std::make_unique<TempConfigHome>();
  }
  void TearDown() override {
    // The test body's locals are destroyed before TearDown(), so the cameras a test opened are
    // gone before their configuration home is.
    home_.reset();
  }
  static glimvex::CameraOptions options() {
    glimvex::CameraOptions o;
    o.source = kDevice;
    o.openTimeoutSeconds = 10;  // bounds, not expectations: a loaded machine is slow
    return o;
  }
  // ASSERT_* cannot be used in a function that returns a value, so a failed opening is only
  // recorded here and null is returned. Callers must check the pointer before they use it.
  std::unique_ptr<GlimvexVideoInput> open(const glimvex::CameraOptions& o = options()) {
    auto cam = glimvex::test::openCamera(o);
    EXPECT_TRUE(cam) << glimvex::test::lastOpenError();
    return cam;
  }
  // Frames until one passes `good`; the last one.
  template <typename Good>
  std::unique_ptr<CameraFrame> frameWhere(GlimvexVideoInput& cam, Good good, double seconds = 5) {
    std::unique_ptr<CameraFrame> frame;
    // waitFor() takes the condition first and the step to repeat second. The condition tests for
    // null because no frame has been fetched at first, and each step replaces the frame. After a
    // timeout the last frame is returned although it failed `good`, or null if none came, so a
    // caller that depends on the picture checks it again.
    waitFor([&] { return frame && good(frame->bitmapData()); }, [&] { frame = cam.getImage(); }, seconds);
    return frame;
  }
  // Both counts matter, since under V4L2 a buffer mapping can outlive the descriptor it was made
  // from. Being static, this can be handed to waitFor() as a plain function.
  static bool deviceReleased() { return FakeCamera::openCount() == 0 && FakeCamera::mappedCount() == 0; }
  std::unique_ptr<TempConfigHome> home_;
};

// What v4l2src settles on, as caps of its source pad.
struct Negotiated {
  // `format` stays empty for media without such a field, so the MJPEG rows below expect
  // "image/jpeg" with an empty format.
  std::string media, format;
  int width = 0, height = 0;
};

// Without a v4l2src or without caps the result keeps its empty strings and zero sizes, so the
// caller's comparisons fail with readable values instead of a crash.
Negotiated negotiatedBy(GlimvexVideoInput& cam) {
  Negotiated n;
  GstElement* src = findV4l2Src(cam.grabber()->pipeline());
  if (!src) return n;
  // The pad and its caps each come with a reference that is dropped here. The element from
  // findV4l2Src() comes without one and must not be unreferenced.
  GstPad* pad = gst_element_get_static_pad(src, "src");
  GstCaps* caps = gst_pad_get_current_caps(pad);
  gst_object_unref(pad);
  if (!caps) return n;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  // Negotiated caps are fixed, so structure 0 is the whole answer. Its strings belong to the caps
  // and are copied into `n` before the caps are released.
  n.media = gst_structure_get_name(s);
  if (const char* f = gst_structure_get_string(s, "format")) n.format = f;
  gst_structure_get_int(s, "width", &n.width);
  gst_structure_get_int(s, "height", &n.height);
  gst_caps_unref(caps);
  return n;
}

// Each round offers the source a set of modes, reads what was agreed at the v4l2src pad, and then
// checks the delivered picture. The pad shows the camera's own size while the frame has 200 by 150
// pixels, which places the scaling after the source and before getImage().
TEST_F(FakeCameraTest, ChosenModeIsNegotiatedAndScaledTo200x150InsideGStreamer) {
  struct Case {
    const char* formats;
    const char* sizes;
    Negotiated want;
  };
  // The first two rows offer the same modes in opposite order and want the same result, so simply
  // taking the first mode the device lists would fail the second row.
  const Case cases[] = {
      // The small raw mode is preferred over the big one and over MJPEG.
      {"YUYV,MJPG", "640x480,1280x720", {"video/x-raw", "YUY2", 640, 480}},
      {"MJPG,YUYV", "1280x720,640x480", {"video/x-raw", "YUY2", 640, 480}},
      {"MJPG", "640x480,1280x720", {"image/jpeg", "", 640, 480}},
      // A camera with only bigger pictures is taken as it is.
      {"YUYV", "1280x720", {"video/x-raw", "YUY2", 1280, 720}},
      {"MJPG", "1280x720", {"image/jpeg", "", 1280, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.formats) + " " + c.sizes);
    // Both variables must be set before the camera is opened. `cam` is declared after them and so
    // is destroyed first, while they still hold this round's values.
    ScopedEnv formats("FAKE_V4L2_FORMATS", c.formats), sizes("FAKE_V4L2_SIZES", c.sizes);
    auto cam = open();
    ASSERT_TRUE(cam);
    EXPECT_TRUE(cam->grabber()->isLive());
    EXPECT_EQ(cam->grabber()->devicePath(), kDevice);
    const Negotiated n = negotiatedBy(*cam);
    EXPECT_EQ(n.media, c.want.media);
    EXPECT_EQ(n.format, c.want.format);
    EXPECT_EQ(n.width, c.want.width);
    EXPECT_EQ(n.height, c.want.height);
    // The tolerance of 20 per channel absorbs what YUV conversion, JPEG coding and scaling do to
    // pure colours.
    auto frame = frameWhere(*cam, [](const unsigned char* f) { return showsQuadrants(f, 20); });
    ASSERT_TRUE(frame);
    std::string why;
    // The wait may have ended by timeout, so the picture is checked once more, this time with the
    // first wrong pixel named.
    EXPECT_TRUE(showsQuadrants(frame->bitmapData(), 20, &why)) << why;
    cam->stop();
    EXPECT_TRUE(waitFor(deviceReleased, 5)) << FakeCamera::openCount() << " descriptors still open";
  }
}

TEST_F(FakeCameraTest, ControlsOfTheDeviceNodeAreListedReadAndWritten) {
  auto controls = glimvex::openV4l2Controls(kDevice);
  ASSERT_TRUE(controls);
  EXPECT_EQ(controls->identity(), (glimvex::DeviceIdentity{"uvcvideo", kCard, "usb-fake-1"}));
  const auto list = controls->queryControls();
  ASSERT_EQ(list.size(), 5u);  // the two control classes are not controls
  using glimvex::ControlType;
  struct Want {
    uint32_t id;
    const char* name;
    ControlType type;
    int32_t minimum, maximum, step, defaultValue;
    std::vector<std::pair<int32_t, std::string>> menu;
  };
  const Want wants[] = {
      {V4L2_CID_BRIGHTNESS, "Brightness", ControlType::Integer, -64, 64, 1, 0, {}},
      {V4L2_CID_CONTRAST, "Contrast", ControlType::Integer, 0, 64, 4, 32, {}},
      {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", ControlType::Boolean, 0, 1, 1, 1, {}},
      {V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", ControlType::Menu, 0, 2, 1, 1,
       {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}},
      {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", ControlType::Menu, 0, 3, 1, 3,
       {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},  // the driver's gaps stay gaps
  };
  // The size check above keeps wants[i] in range. Comparing by index also pins the order in which
  // the controls are listed.
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    const Want& w = wants[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(c.id, w.id);
    EXPECT_EQ(c.name, w.name);
    EXPECT_EQ(c.type, w.type);
    EXPECT_EQ(c.minimum, w.minimum);
    EXPECT_EQ(c.maximum, w.maximum);
    EXPECT_EQ(c.step, w.step);
    EXPECT_EQ(c.defaultValue, w.defaultValue);
    std::vector<std::pair<int32_t, std::string>> menu;
    for (const auto& m : c.menu) menu.emplace_back(m.index, m.label);
    EXPECT_EQ(menu, w.menu);
    // SetUp() has reset the camera and nothing has been written yet, so the current value of each
    // control must equal its default.
    EXPECT_EQ(controls->getControl(c.id), w.defaultValue);
  }
  EXPECT_TRUE(controls->setControl(V4L2_CID_BRIGHTNESS, -20));
  // The value is read from the fake driver as well as through the channel, so a channel that only
  // remembered what it was told would fail.
  EXPECT_EQ(FakeCamera::control(V4L2_CID_BRIGHTNESS), -20);
  EXPECT_EQ(controls->getControl(V4L2_CID_BRIGHTNESS), -20);
  EXPECT_FALSE(controls->setControl(V4L2_CID_POWER_LINE_FREQUENCY, 7));  // the device refuses
  EXPECT_FALSE(controls->setControl(V4L2_CID_EXPOSURE_AUTO, 2));         // a gap in the menu
  // A refused write must leave the earlier value in place: 1 and 3 are still the defaults.
  EXPECT_EQ(FakeCamera::control(V4L2_CID_POWER_LINE_FREQUENCY), 1);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_EXPOSURE_AUTO), 3);
  // A control class is only a heading in the V4L2 list and has no value to read.
  EXPECT_FALSE(controls->getControl(V4L2_CID_USER_CLASS));

  // The dialog's model snaps to what the device describes before it sets.
  glimvex::CameraSettingsModel model(*controls);
  // Contrast runs from 0 in steps of 4, so 37 lies between 36 and 40 and goes to the nearer 36.
  EXPECT_EQ(model.apply(V4L2_CID_CONTRAST, 37), 36);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_CONTRAST), 36);
  // The menu offers only 1 and 3. The requested 2 is equally far from both, and the lower one is
  // expected.
  EXPECT_EQ(model.apply(V4L2_CID_EXPOSURE_AUTO, 2), 1);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_EXPOSURE_AUTO), 1);
  // All three values differ from their defaults at this point: brightness is -20, contrast 36 and
  // exposure 1.
  model.resetToDefaults();
  EXPECT_EQ(FakeCamera::control(V4L2_CID_CONTRAST), 32);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_BRIGHTNESS), 0);
  EXPECT_EQ(FakeCamera::control(V4L2_CID_EXPOSURE_AUTO), 3);
  // The model was built on this object and must not be used after it is gone. Dropping it has to
  // close the device node, as no camera is open in this test.
  controls.reset();
  EXPECT_EQ(FakeCamera::openCount(), 0);
}

TEST_F(FakeCameraTest, ADriverThatRepeatsAControlIdEndsTheWalkWithEveryControlOnce) {
  // After its last control the driver names that control again, for ever.
  ScopedEnv repeat("FAKE_V4L2_REPEAT_LAST_CTRL", "1");
  auto controls = glimvex::openV4l2Controls(kDevice);
  ASSERT_TRUE(controls);
  // A walk that ended only when the driver reports an error would never return here. It has to
  // notice that the id no longer advances, and must not list the last control twice.
  const auto list = controls->queryControls();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list.back().id, static_cast<uint32_t>(V4L2_CID_EXPOSURE_AUTO));
}

TEST_F(FakeCameraTest, ControlsChangeThePictureWhileTheCameraStreams) {
  auto cam = open();
  ASSERT_TRUE(cam);
  ASSERT_TRUE(cam->channel()) << "a V4L2 camera has controls";
  EXPECT_EQ(cam->channel()->identity().card, kCard);
  // Blue has little luma: brightness lifts its red and green visibly.
  auto dark = frameWhere(*cam, [](const unsigned char* f) { return showsQuadrants(f, 20); });
  ASSERT_TRUE(dark);
  // Column 50, row 112 lies in the lower left quadrant, the blue one, which covers columns 0 to 99
  // and rows 75 to 149.
  EXPECT_LE(pixelOf(dark->bitmapData(), 50, 112).r, 20);
  ASSERT_TRUE(cam->channel()->setControl(V4L2_CID_BRIGHTNESS, 64));
  // Pictures taken before the change can still arrive, so this polls until one shows the new
  // brightness. 64 is the top of the control's range.
  auto bright = frameWhere(*cam, [](const unsigned char* f) { return pixelOf(f, 50, 112).r > 50; });
  ASSERT_TRUE(bright);
  EXPECT_GT(pixelOf(bright->bitmapData(), 50, 112).r, 50);
  EXPECT_GT(pixelOf(bright->bitmapData(), 50, 112).g, 50);
  EXPECT_EQ(cam->lastStatus(), glimvex::kGrabOK);
}

// The saved driver matches and the saved bus differs in both rows, so the card name alone decides
// whether the values come back.
TEST_F(FakeCameraTest, SavedSettingsAreRestoredAtOpenOnlyForTheSameModel) {
  struct Case {
    const char* card;
    bool restored;
  };
  for (const Case c : {Case{kCard, true}, Case{"Another Webcam", false}}) {
    SCOPED_TRACE(c.card);
    // Puts the controls back to their defaults. Otherwise the values restored in the first round
    // would still be there in the second and look restored again.
    FakeCamera::reset();
    glimvex::CameraSettings s;
    s.device = {"uvcvideo", c.card, "usb-another-port"};  // replugged elsewhere: still this camera
    // Each value differs from its control's default (0, 32, 1, 1 and 3), so a control that was
    // left alone cannot pass for a restored one. All of them are values the device accepts.
    s.values = {{V4L2_CID_BRIGHTNESS, -20}, {V4L2_CID_CONTRAST, 40}, {V4L2_CID_AUTO_WHITE_BALANCE, 0},
                {V4L2_CID_POWER_LINE_FREQUENCY, 2}, {V4L2_CID_EXPOSURE_AUTO, 1}};
    const UserData blob = glimvex::encodeCameraSettings(s);
    // The blob has to be stored before the camera opens, because opening is when it is read.
    ASSERT_EQ(SaveSettingsPreference("Glimvex", &blob), 0);
    auto cam = open();
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->mySGVideoSettings, nullptr);
    for (const auto& [id, value] : s.values) {
      int32_t def = 0;
      for (const auto& d : glimvex::openV4l2Controls(kDevice)->queryControls())
        if (d.id == id) def = d.defaultValue;
      EXPECT_EQ(FakeCamera::control(id), c.restored ? value : def) << std::hex << id;
    }
    cam->stop();
  }
}

TEST_F(FakeCameraTest, BusyCameraFailsTheOpeningAtOnceAndLeavesNothingOpen) {
  // The device refuses at three successive stages: opening the node, setting the format and
  // starting the stream. Each later stage leaves more for the failed opening to undo.
  for (const char* busy : {"open", "format", "streamon"}) {
    SCOPED_TRACE(busy);
    ScopedEnv fault("FAKE_V4L2_BUSY", busy);
    LogCapture log;
    EXPECT_EQ(glimvex::test::openCamera(options()), nullptr);
    EXPECT_FALSE(glimvex::test::lastOpenError().empty());
    // A failed opening gives its reason through the error text and adds nothing to the log.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(waitFor([] { return FakeCamera::openCount() == 0; }, 5))
        << FakeCamera::openCount() << " descriptors still open";
    // When STREAMON fails, v4l2src 1.22 loses its allocator with the buffers
    // mapped (an upstream leak of memory, not of descriptors); else nothing stays.
    if (std::strcmp(busy, "streamon") != 0) {
      EXPECT_EQ(FakeCamera::mappedCount(), 0);
    }
    EXPECT_FALSE(FakeCamera::streaming());
  }
  {
    SCOPED_TRACE("another program streams from the camera");
    // V4L2 lets several programs open the same node. It is the buffer request below that claims
    // the stream for this descriptor and makes others get a busy error.
    const int other = ::open(kDevice, O_RDWR);
    ASSERT_GE(other, 0);
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(other, VIDIOC_REQBUFS, &req), 0);
    EXPECT_EQ(glimvex::test::openCamera(options()), nullptr);
    EXPECT_NE(glimvex::test::lastOpenError().find("busy"), std::string::npos) << glimvex::test::lastOpenError();
    // The one descriptor left is `other`, the test's own. The failed opening must have closed all
    // of its own.
    EXPECT_TRUE(waitFor([] { return FakeCamera::openCount() == 1; }, 5));
    ::close(other);
  }
  auto cam = open();  // free again
  EXPECT_TRUE(cam);
}

TEST_F(FakeCameraTest, StalledCameraIsReportedOnceAndKeepsItsLastPicture) {
  ScopedEnv fault("FAKE_V4L2_STALL_AFTER", "3");
  // Time on this clock passes only when the test moves it, so a slow machine cannot cause an early
  // stall. It is declared before the camera, which keeps a pointer to it, and so outlives it.
  glimvex::ManualClock watchdog;
  glimvex::CameraOptions o = options();
  // Counted on the manual clock above, so the test does not really wait 0.3 seconds.
  o.stallSeconds = 0.3;
  o.watchdogClock = &watchdog;
  LogCapture log;
  auto cam = open(o);
  ASSERT_TRUE(cam);
  // Three pictures, however slowly they come, with the watchdog's clock still.
  ASSERT_TRUE(glimvex::test::drainPictures(*cam));
  // The clock has not moved yet, so no stall may have been reported, however late the pictures
  // came.
  EXPECT_EQ(log.count(disconnected(glimvex::kGrabStalled)), 0);
  ASSERT_TRUE(glimvex::test::pollUntilStalled(*cam, watchdog));
  // The status must hold on every further poll, while the count below shows that the log line is
  // not repeated.
  for (int i = 0; i < 5; ++i) {
    cam->taskGrabber();
    EXPECT_EQ(cam->lastStatus(), glimvex::kGrabStalled);
  }
  EXPECT_EQ(log.count(disconnected(glimvex::kGrabStalled)), 1);
  // Nothing else but the mode the camera streams in, said once it sent.
  EXPECT_EQ(log.lines().size() - static_cast<size_t>(log.countPrefix("Camera mode: ")), 1u);
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(showsQuadrants(frame->bitmapData(), 20));
}

TEST_F(FakeCameraTest, UnpluggedCameraIsReportedOnceKeepsItsPictureAndIsReleasedAtStop) {
  ScopedEnv fault("FAKE_V4L2_GONE_AFTER", "5");
  LogCapture log;
  auto cam = open();
  ASSERT_TRUE(cam);
  // No host runs in this test, so the wait has to call taskGrabber() itself between checks until
  // the error shows.
  ASSERT_TRUE(waitFor([&] { return cam->lastStatus() == glimvex::kGrabDeviceError; }, [&] { cam->taskGrabber(); },
                      10));
  // Five polls after the failure would bring the count to six if each of them logged.
  for (int i = 0; i < 5; ++i) cam->taskGrabber();
  EXPECT_FALSE(cam->cameraOK());
  EXPECT_EQ(log.count(disconnected(glimvex::kGrabDeviceError)), 1);
  EXPECT_EQ(log.lines().size() - static_cast<size_t>(log.countPrefix("Camera mode: ")), 1u);
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(showsQuadrants(frame->bitmapData(), 20));
  cam->stop();
  EXPECT_TRUE(waitFor(deviceReleased, 5)) << FakeCamera::openCount() << " descriptors still open";
  // With the node gone a new opening has to return null.
  EXPECT_EQ(glimvex::test::openCamera(options()), nullptr);  // the node is gone
}

}  // namespace

namespace {

// The host's re-open over the real v4l2src: a camera unplugged while it
// streams is reported once; opening it again fails while it is gone and
// works once it is back, into the same picture, and the swarm's frames flow
// again; the next unplug is a new episode with a line of its own.
TEST_F(FakeCameraTest, UnpluggedCameraIsReopenedWhenItComesBack) {
  LogCapture log;
  auto cam = open();
  ASSERT_TRUE(cam);
  ASSERT_TRUE(frameWhere(*cam, [](const unsigned char* f) { return showsQuadrants(f, 20); }));
  // Compared after the re-open: code that kept this address must still find the live picture
  // there.
  const unsigned char* picture = cam->pointer()->pixels.data();
  EXPECT_FALSE(cam->needsReopen());

  FakeCamera::unplug();
  ASSERT_TRUE(waitFor([&] { return cam->lastStatus() == glimvex::kGrabDeviceError; }, [&] { cam->taskGrabber(); },
                      10));
  EXPECT_EQ(log.count(disconnected(glimvex::kGrabDeviceError)), 1);
  EXPECT_TRUE(cam->needsReopen());
  // A failed attempt must leave needsReopen() true, or a caller that relies on it would stop
  // trying.
  EXPECT_FALSE(cam->reopen(options())) << "the camera is still gone";
  EXPECT_TRUE(cam->needsReopen());

  FakeCamera::replug();
  std::string why;
  ASSERT_TRUE(cam->reopen(options(), &why)) << why;
  EXPECT_FALSE(cam->needsReopen());
  EXPECT_EQ(cam->pointer()->pixels.data(), picture) << "into the same picture";
  // Counted after the re-open, so the wait below needs at least four new frames from the driver.
  // An OK status alone could come before any picture has arrived.
  const long before = FakeCamera::frameCount();
  ASSERT_TRUE(waitFor([&] { return FakeCamera::frameCount() > before + 3 && cam->lastStatus() == glimvex::kGrabOK; },
                      [&] { cam->taskGrabber(); }, 10));
  EXPECT_TRUE(cam->cameraOK());
  EXPECT_TRUE(frameWhere(*cam, [](const unsigned char* f) { return showsQuadrants(f, 20); }));

  FakeCamera::unplug();
  ASSERT_TRUE(waitFor([&] { return cam->lastStatus() == glimvex::kGrabDeviceError; }, [&] { cam->taskGrabber(); },
                      10));
  // The successful re-open must arm the report again: the count was 1 after the first unplug and
  // is 2 now.
  EXPECT_EQ(log.count(disconnected(glimvex::kGrabDeviceError)), 2);
  cam->stop();
  EXPECT_TRUE(waitFor(deviceReleased, 5)) << FakeCamera::openCount() << " descriptors still open";
  // Leaves the camera plugged in for whatever runs next in this process.
  FakeCamera::replug();
}

}  // namespace
