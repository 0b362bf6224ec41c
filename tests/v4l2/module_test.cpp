// The module over the fake camera /dev/video7 as a host drives it: a busy
// camera, an unplug during the swarm, and start / stop cycles that must give
// the camera back completely each time.
#include <gtest/gtest.h>
#include "../common/open_camera.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "fake_camera.h"
#include "module/GlimvexControler.h"
#include "module/GlimvexView.h"
#include "module/view_insides.h"
#include "module_fixture.h"
#include "simulation/ParameterTable.h"

namespace glimvex::test {
namespace {

using namespace v4l2test;

class ModuleOverFakeCamera : public ModuleTest {
 protected:
  void SetUp() override {
    forgetDisplay();
    ASSERT_TRUE(FakeCamera::loaded()) << "the fake camera library is not preloaded";
    FakeCamera::reset();
    ModuleTest::SetUp();
    ModuleCamera o;
    o.source = kDevice;
    o.openTimeoutSeconds = 10;
    config_.camera = o;
  }
  // Ticks (with real time passing, the camera is live) until `done`.
  template <typename Done>
  bool tickUntil(GlimvexView& saver, Done done, double seconds = 10) {
    return waitFor(done, [&] { tick(saver); }, seconds);
  }
  static bool deviceReleased() { return FakeCamera::openCount() == 0 && FakeCamera::mappedCount() == 0; }
};

TEST_F(ModuleOverFakeCamera, BusyCameraGivesTheNoCameraPicture) {
  ScopedEnv fault("FAKE_V4L2_BUSY", "format");
  auto saver = create();
  EXPECT_FALSE(saver->cameraOK());
  EXPECT_EQ(glimvex::insides::controller(*saver), nullptr);
  ASSERT_NE(glimvex::insides::noCameraView(*saver), nullptr);
  EXPECT_GE(log_->indexOf("No Camera! we init noCamView"), 0);
  EXPECT_TRUE(waitFor(deviceReleased, 5)) << FakeCamera::openCount() << " descriptors still open";
}

TEST_F(ModuleOverFakeCamera, UnplugLogsOneLineAndTheLastPictureStays) {
  auto saver = create();
  ASSERT_TRUE(saver->cameraOK()) << saver->cameraError();
  saver->startAnimation();
  ASSERT_TRUE(tickUntil(*saver, [&] { return table().srcData && showsQuadrants(table().srcData, 20); }));
  FakeCamera::unplug();
  const std::string line = "error: -1 (Camera Disconnected!?)";
  ASSERT_TRUE(tickUntil(*saver, [&] { return log_->count(line) > 0; }));
  const std::vector<unsigned char> last(table().srcData, table().srcData + kFrameBytes);
  for (int i = 0; i < 20; ++i) tick(*saver);
  EXPECT_EQ(log_->count(line), 1);
  EXPECT_EQ(log_->countPrefix("error:"), 1);
  ASSERT_NE(table().srcData, nullptr);
  EXPECT_EQ(std::memcmp(table().srcData, last.data(), last.size()), 0);
  EXPECT_TRUE(showsQuadrants(table().srcData, 20));
  EXPECT_TRUE(saver->isAnimating());
  saver->stopAnimation();
  EXPECT_TRUE(waitFor(deviceReleased, 5)) << FakeCamera::openCount() << " descriptors still open";
}

// Each stop must release the camera: no descriptor of the device, no mapping,
// no v4l2src object (and so no buffer pool or allocator, which hold it).
TEST_F(ModuleOverFakeCamera, StartStopCyclesLeaveNoDescriptorAndNoSourceBehind) {
  std::atomic<int> alive{0};
  auto watch = [&](GlimvexView& saver) {
    ASSERT_NE(glimvex::insides::controller(saver), nullptr);
    GlimvexVideoInput* cam = glimvex::insides::controller(saver)->frameSource();
    ASSERT_NE(cam, nullptr) << glimvex::test::lastOpenError();
    // A start opens the camera in the background; a refresh takes it up.
    ASSERT_TRUE(tickUntil(saver, [&] { return cam->grabber() != nullptr; })) << cam->openError();
    GstElement* src = findV4l2Src(cam->grabber()->pipeline());
    ASSERT_NE(src, nullptr);
    alive++;
    g_object_weak_ref(
        G_OBJECT(src), [](gpointer data, GObject*) { (*static_cast<std::atomic<int>*>(data))--; }, &alive);
  };
  auto released = [&] { return deviceReleased() && alive == 0; };
  auto saver = create();
  ASSERT_TRUE(saver->cameraOK()) << saver->cameraError();
  int descriptors = -1;
  constexpr int kCycles = 50;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const long frames = FakeCamera::frameCount();
    saver->startAnimation();
    watch(*saver);
    ASSERT_TRUE(tickUntil(*saver, [&] { return table().srcData && FakeCamera::frameCount() > frames + 1; }))
        << "the camera streams in every cycle";
    saver->stopAnimation();
    ASSERT_TRUE(waitFor(released, 5)) << FakeCamera::openCount() << " descriptors and " << FakeCamera::mappedCount()
                                      << " mappings of the camera, " << alive << " v4l2src still alive";
    if (cycle == 1) descriptors = processDescriptors();
  }
  EXPECT_TRUE(waitFor([&] { return processDescriptors() <= descriptors; }, 5))
      << processDescriptors() << " descriptors open after " << kCycles << " cycles, " << descriptors
      << " after the first";
  // And the camera still works afterwards.
  saver->startAnimation();
  EXPECT_TRUE(tickUntil(*saver, [&] { return table().srcData && showsQuadrants(table().srcData, 20); }));
  saver->stopAnimation();
}

}  // namespace
}  // namespace glimvex::test
