// What the window says of the camera, over the fake camera /dev/video7: in
// use by another program, unplugged and back, slow to start, and nothing
// beyond the no-camera picture's own words when there is no camera at all.
// A session as the window front end drives it, in process on offscreen EGL
// and a virtual clock; the text state is read from the session and checked on
// the picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fake_camera.h"
#include "host/session.h"
#include "module/GlimvexView.h"
#include "platform/gl/egl_surface.h"
#include "platform/core/run_loop.h"
#include "support.h"

namespace {

using glimvex::host::CameraNotice;
using namespace v4l2test;

class CameraNotices : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FakeCamera::loaded()) << "the fake camera library is not preloaded";
    FakeCamera::reset();
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    std::string why;
    surface = glimvex::createOffscreenSurface(kWidth, kHeight, &why);
    ASSERT_TRUE(surface) << why;
  }

  glimvex::host::SessionSettings settings(const char* camera = kDevice) {
    glimvex::host::SessionSettings s;
    s.camera = camera;
    s.cameraNotices = true;
    return s;
  }

  // One window tick: the clock moves on, the module draws, the notice follows.
  void step(glimvex::host::Session& session) {
    loop.advance(0.025);
    if (session.created()) session.tick();
    if (session.updateCameraNotice() && (!session.created() || !session.animating())) session.redraw();
  }
  template <typename Done>
  bool stepUntil(glimvex::host::Session& session, Done done, double seconds = 20) {
    return waitFor(done, [&] { step(session); }, seconds);
  }

  // How much of the band's top row has the no-camera picture's background
  // there: all of it while the band shows.
  double bandRowShare(glimvex::host::Session& session) {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    if (!session.readOpaquePixels(px, w, h)) return -1;
    const int row = glimvex::host::cameraNoticeTop(h) + 1;
    long match = 0;
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &px[(static_cast<size_t>(row) * w + x) * 4];
      match += std::abs(p[0] - 24) <= 4 && std::abs(p[1] - 29) <= 4 && std::abs(p[2] - 41) <= 4;
    }
    return static_cast<double>(match) / w;
  }
  // Light pixels (the notice's title) in the band's rows.
  long titlePixels(glimvex::host::Session& session) {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    if (!session.readOpaquePixels(px, w, h)) return -1;
    long n = 0;
    const int top = glimvex::host::cameraNoticeTop(h), bottom = h * 4 / 5;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        n += p[0] > 220 && p[1] > 220 && p[2] > 220;
      }
    return n;
  }

  static constexpr int kWidth = 480, kHeight = 300;
  hosttest::TempDir dir;
  std::unique_ptr<glimvex::GLSurface> surface;
  glimvex::VirtualRunLoop loop;
};

// Held by another program, whichever way the driver refuses: the no-camera
// picture says so in its own manner; with no camera at all it keeps its own
// words, and a run that asked for no notices shows none.
TEST_F(CameraNotices, ACameraInUseIsSaidSoOnTheNoCameraPicture) {
  struct Case {
    const char* busy;
    const char* camera;
    bool notices;
    CameraNotice expected;
  };
  auto picture = [&](glimvex::host::Session& session) {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    EXPECT_TRUE(session.readOpaquePixels(px, w, h));
    return px;
  };
  // The no-camera picture as it is, for the pixels a notice changes.
  std::vector<unsigned char> plain;
  {
    glimvex::host::Session session(settings("/dev/video9"), *surface, loop);
    session.create(kWidth, kHeight);
    session.redraw();
    plain = picture(session);
  }
  for (const Case c : {Case{"format", kDevice, true, CameraNotice::Busy}, Case{"open", kDevice, true, CameraNotice::Busy},
                       Case{"", "/dev/video9", true, CameraNotice::Nothing},
                       Case{"format", kDevice, false, CameraNotice::Busy}}) {
    SCOPED_TRACE(std::string(c.busy) + " " + c.camera + (c.notices ? "" : " without notices"));
    ScopedEnv busy("FAKE_V4L2_BUSY", c.busy);
    glimvex::host::SessionSettings s = settings(c.camera);
    s.cameraNotices = c.notices;
    glimvex::host::Session session(s, *surface, loop);
    session.create(kWidth, kHeight);
    ASSERT_FALSE(session.hasCamera());
    EXPECT_EQ(session.cameraNotice(), c.expected);
    session.updateCameraNotice();
    session.redraw();
    const bool shown = c.notices && c.expected != CameraNotice::Nothing;
    EXPECT_EQ(session.surface().cameraNoticeTitle(), shown ? "Camera in use" : "");
    const std::vector<unsigned char> now = picture(session);
    ASSERT_EQ(now.size(), plain.size());
    long above = 0, inBand = 0;
    const size_t bandStart = static_cast<size_t>(glimvex::host::cameraNoticeTop(kHeight)) * kWidth * 4;
    for (size_t i = 0; i < now.size(); ++i)
      if (std::abs(now[i] - plain[i]) > 30) (i < bandStart ? above : inBand) += 1;
    EXPECT_EQ(above, 0) << "the crossed-out camera was drawn over";
    if (shown) {
      EXPECT_GT(inBand, 1000) << "the picture does not say it";
      EXPECT_GT(titlePixels(session), 200);
    } else {
      EXPECT_EQ(inBand, 0) << "the no-camera picture's own words were changed";
    }
  }
}

// Unplugged while the swarm runs: the band comes over the swarm, which goes
// on with its last picture, and goes when the camera is back.
TEST_F(CameraNotices, AnUnpluggedCameraIsSaidSoUntilItIsBack) {
  glimvex::host::Session session(settings(), *surface, loop);
  {
    ScopedEnv gone("FAKE_V4L2_GONE_AFTER", "15");
    session.create(kWidth, kHeight);
  }
  ASSERT_TRUE(session.hasCamera()) << session.view().cameraError();
  session.start();
  ASSERT_TRUE(stepUntil(session, [&] { return session.cameraNotice() == CameraNotice::Unplugged; }));
  step(session);
  EXPECT_EQ(session.surface().cameraNoticeTitle(), "Camera unplugged");
  EXPECT_GT(bandRowShare(session), 0.95);
  EXPECT_GT(titlePixels(session), 200);

  FakeCamera::replug();
  session.view().reopenCameraIfLost();
  ASSERT_TRUE(stepUntil(session, [&] { return session.cameraNotice() == CameraNotice::Nothing; }));
  step(session);
  step(session);
  EXPECT_EQ(session.surface().cameraNoticeTitle(), "");
  EXPECT_LT(bandRowShare(session), 0.5) << "the band stayed after the camera came back";
}

// Before the module exists the window is black; a camera slow to send its
// first picture is waited for in so many words once it has taken a while
// (on the session's clock), over the black.
TEST_F(CameraNotices, ASlowCameraIsWaitedForInSoManyWords) {
  ScopedEnv slow("FAKE_V4L2_START_DELAY_MS", "60000");
  glimvex::host::Session session(settings(), *surface, loop);
  session.openCameraInBackground();
  loop.advance(glimvex::host::kSlowCameraSeconds / 2);
  EXPECT_EQ(session.cameraNotice(), CameraNotice::Nothing);
  loop.advance(glimvex::host::kSlowCameraSeconds);
  EXPECT_EQ(session.cameraNotice(), CameraNotice::Waiting);
  EXPECT_TRUE(session.updateCameraNotice());
  session.redraw();
  EXPECT_EQ(session.surface().cameraNoticeTitle(), "Waiting for the camera");
  EXPECT_GT(bandRowShare(session), 0.95);
  EXPECT_GT(titlePixels(session), 200);
}

}  // namespace
