// The real glimvex program's window over the fake camera /dev/video7 on a
// private Xvfb: what its picture says when the camera is in use by another
// program, and when it is unplugged while the swarm runs (the program
// inherits the preloaded fake camera).
// gtest first (through x11_support.h): Xlib's macros (None, Bool) would break its headers.
#include "x11_support.h"

#include <X11/keysym.h>
#include <sys/wait.h>

#include <cstdlib>

#include "fake_camera.h"
#include "support.h"

namespace {

using hosttest::Running;

class WindowNotices : public hosttest::X11Test {
 protected:
  WindowNotices() : X11Test(std::chrono::milliseconds(50)) {}

  std::vector<std::string> env(std::map<std::string, std::string> extra = {}) {
    return hosttest::environmentFor(dir, /*keepDisplay=*/true, extra);
  }
  bool quits(Running& glimvex, Window win) {
    pressKey(win, XK_q);
    int status = 0;
    return glimvex.waitExit(10, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The band's top edge, as a share of the picture's height.
  static int bandTop() { return kHeight * 53 / 100 + 1; }
  // How much of the row just under the band's top edge has the no-camera
  // picture's background colour there.
  static double bandRowShare(const hosttest::Picture& p) {
    long match = 0;
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* q = p.at(x, bandTop() + 1);
      match += std::abs(q[0] - 24) <= 5 && std::abs(q[1] - 29) <= 5 && std::abs(q[2] - 41) <= 5;
    }
    return static_cast<double>(match) / p.width;
  }
  // Samples that differ between two pictures above and inside the band.
  static std::pair<long, long> differences(const hosttest::Picture& a, const hosttest::Picture& b) {
    long above = 0, inside = 0;
    for (int y = 0; y < kHeight * 4 / 5; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          if (std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > 30) (y < bandTop() - 2 ? above : inside) += 1;
    return {above, inside};
  }

  static constexpr int kWidth = 480, kHeight = 300;
  hosttest::TempDir dir;
};

TEST_F(WindowNotices, ACameraInUseIsSaidSoOnTheNoCameraPicture) {
  ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
  const std::vector<std::string> size = {"--size", "480x300", "--camera"};
  hosttest::Picture plain;
  {
    std::vector<std::string> args = size;
    args.push_back("/dev/video9");  // no such camera: the no-camera picture as it is
    Running glimvex(args, env());
    Window win = 0;
    ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
    ASSERT_TRUE(eventually(10, [&] { return lit(win, kWidth, kHeight) > kWidth * kHeight / 2; })) << glimvex.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    plain = grab(win, kWidth, kHeight);
    EXPECT_TRUE(quits(glimvex, win));
  }
  ASSERT_EQ(plain.width, kWidth);
  std::vector<std::string> args = size;
  args.push_back(v4l2test::kDevice);
  Running glimvex(args, env({{"FAKE_V4L2_BUSY", "format"}}));
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  std::pair<long, long> d;
  EXPECT_TRUE(eventually(15, [&] {
    const hosttest::Picture now = grab(win, kWidth, kHeight);
    if (now.width != kWidth) return false;
    d = differences(plain, now);
    return d.first == 0 && d.second > 1000;
  })) << "above the band " << d.first << ", in it " << d.second << "\n" << glimvex.err();
  // The module's own line stays as it was.
  EXPECT_NE(glimvex.err().find("No Camera! we init noCamView"), std::string::npos) << glimvex.err();
  EXPECT_TRUE(quits(glimvex, win)) << glimvex.err();
}

TEST_F(WindowNotices, AnUnpluggedCameraIsSaidSoOverTheSwarm) {
  ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
  Running glimvex({"--size", "480x300", "--camera", v4l2test::kDevice}, env({{"FAKE_V4L2_GONE_AFTER", "60"}}));
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(20, [&] { return glimvex.err().find("(Camera Disconnected!?)") != std::string::npos; }))
      << glimvex.err();
  EXPECT_TRUE(eventually(10, [&] {
    const hosttest::Picture now = grab(win, kWidth, kHeight);
    return now.width == kWidth && bandRowShare(now) > 0.95;
  })) << glimvex.err();
  // Above the band the swarm goes on.
  EXPECT_GT(lit(win, kWidth, kHeight / 2), 100);
  EXPECT_TRUE(quits(glimvex, win)) << glimvex.err();
}

}  // namespace
