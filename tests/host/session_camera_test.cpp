// A session's camera crop: with keep-aspect the camera picture is cropped to
// the surface's shape, follows it when it changes size, and is whole again
// when the setting is turned off. And a session's seed. Offscreen EGL, a
// still picture as camera.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>

#include "camera/CameraOptions.h"
#include "camera/GlimvexVideoInput.h"
#include "module/GlimvexControler.h"
#include "simulation/BugWorld.h"
#include "simulation/ParameterTable.h"
#include "host/session.h"
#include "module/GlimvexView.h"
#include "module/view_insides.h"
#include "platform/gl/egl_surface.h"
#include "platform/core/run_loop.h"
#include "support.h"

namespace {

class SessionCameraTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    std::string why;
    surface = glimvex::createOffscreenSurface(320, 180, &why);
    ASSERT_TRUE(surface) << why;
    // 640 x 480: blue rows 0..39, green below; a 16:9 crop takes the top 60 rows.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
    gdk_pixbuf_fill(pb, 0x00c800ff);
    GdkPixbuf* band = gdk_pixbuf_new_subpixbuf(pb, 0, 0, 640, 40);
    gdk_pixbuf_fill(band, 0x0000ffff);
    g_object_unref(band);
    ASSERT_TRUE(gdk_pixbuf_save(pb, picture().c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
  }
  std::string picture() const { return dir.file("banded.png"); }
  static GlimvexVideoInput* frameSource(glimvex::host::Session& session) {
    GlimvexControler* c = glimvex::insides::controller(session.view());
    return c ? c->frameSource() : nullptr;
  }
  // The camera opened again in the background (real time: the opening runs
  // on a thread of its own), taken up by a poll.
  static bool reopened(glimvex::host::Session& session) {
    for (int i = 0; i < 1000; ++i) {
      GlimvexVideoInput* cam = frameSource(session);
      cam->taskGrabber();
      if (cam->grabber()) return true;
      g_usleep(10000);
    }
    return false;
  }
  // Red, green and blue of the frame source's pixel (100, 0).
  static std::array<int, 3> topMiddle(glimvex::host::Session& session) {
    auto frame = frameSource(session)->getImage();
    const unsigned char* p = frame->bitmapData() + 100 * 4;
    return {p[0], p[1], p[2]};
  }
  hosttest::TempDir dir;
  std::unique_ptr<glimvex::GLSurface> surface;
  glimvex::VirtualRunLoop loop;
};

TEST_F(SessionCameraTest, KeepAspectCropsToTheSurfaceAndFollowsIt) {
  glimvex::host::SessionSettings s;
  s.camera = picture();
  s.keepAspect = true;
  glimvex::host::Session session(s, *surface, loop);
  session.create(320, 180);
  session.start();
  ASSERT_TRUE(frameSource(session)) << session.view().cameraError();
  EXPECT_TRUE(frameSource(session)->grabber()->crops());
  EXPECT_EQ(session.view().config().camera.cropWidth, 320);
  EXPECT_EQ(session.view().config().camera.cropHeight, 180);
  const auto cropped = topMiddle(session);
  EXPECT_GT(cropped[1], 150);
  EXPECT_LT(cropped[2], 60);

  session.resize(400, 300);
  EXPECT_EQ(session.view().config().camera.cropWidth, 400);
  EXPECT_EQ(session.view().config().camera.cropHeight, 300);
  session.setKeepAspect(false);
  EXPECT_EQ(session.view().config().camera.cropWidth, 0);
  EXPECT_FALSE(session.settings().keepAspect);
}

TEST_F(SessionCameraTest, WithoutKeepAspectThePictureStaysWholeUntilTurnedOn) {
  glimvex::host::SessionSettings s;
  s.camera = picture();
  glimvex::host::Session session(s, *surface, loop);
  session.create(320, 180);
  session.start();
  ASSERT_TRUE(frameSource(session)) << session.view().cameraError();
  EXPECT_FALSE(frameSource(session)->grabber()->crops());
  EXPECT_EQ(session.view().config().camera.cropWidth, 0);
  const auto whole = topMiddle(session);
  EXPECT_GT(whole[2], 200);
  EXPECT_LT(whole[1], 60);

  // Turned on while running: the camera is opened again, now with the crop.
  session.setKeepAspect(true);
  ASSERT_TRUE(reopened(session)) << frameSource(session)->openError();
  EXPECT_TRUE(frameSource(session)->grabber()->crops());
  EXPECT_GT(topMiddle(session)[1], 150);
}

// --seed starts the view's own numbers: the bugs are made from rand() of that
// seed, drand48() (which the swarm draws from later) starts from it too, and
// the process's own generators are left alone.
TEST_F(SessionCameraTest, TheSeedStartsTheViewsOwnGeneratorsAndNotTheProcesss) {
  std::srand(99);
  srand48(99);
  glimvex::host::SessionSettings s;
  s.camera = picture();
  s.seed = 7;
  glimvex::host::Session session(s, *surface, loop);
  session.create(320, 180);
  GlimvexControler* controller = glimvex::insides::controller(session.view());
  ASSERT_TRUE(controller && controller->world()) << session.view().cameraError();
  // The process goes on where it was.
  const int processRand = std::rand();
  const double processDrand = drand48();
  std::srand(99);
  srand48(99);
  EXPECT_EQ(processRand, std::rand());
  EXPECT_EQ(processDrand, drand48());
  // The module's creation draws from rand() only.
  srand48(7);
  EXPECT_EQ(glimvex::insides::table(session.view()).random.drand48(), drand48());
  std::srand(7);
  const int frames = std::rand() % 5;
  const int direction = std::rand() % 360;
  EXPECT_EQ(controller->world()->bugs()[0].frames, frames);
  EXPECT_EQ(controller->world()->bugs()[0].direction, static_cast<float>(direction));
}

}  // namespace
