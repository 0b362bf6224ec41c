// The real glimvex program with --camera /dev/video7 over the fake camera
// (the test process preloads it; the program inherits LD_PRELOAD).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "fake_camera.h"
#include "support.h"  // tests/host: running glimvex

namespace {

// A busy camera named with --camera is an error for a headless run (a batch
// render that silently used nothing would be a failure reported as success);
// the module's own no-camera picture for a busy camera is held in module_test.
TEST(ProgramOverFakeCamera, CameraOptionStreamsFromTheDeviceNodeAndABusyOneIsAnError) {
  ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
  struct Case {
    const char* busy;
    bool camera;
  };
  for (const Case c : {Case{"", true}, Case{"format", false}}) {
    SCOPED_TRACE(c.busy);
    hosttest::TempDir dir;
    const auto env = hosttest::environmentFor(dir, false, {{"FAKE_V4L2_BUSY", c.busy}});
    hosttest::Run r = hosttest::runGlimvex({"--headless", "--camera", v4l2test::kDevice, "--size", "200x150",
                                            "--frames", "90", "--seed", "1", "--output", dir.file("out.png")},
                                           env);
    if (!c.camera) {
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      EXPECT_NE(r.err.find(std::string("cannot open the camera source ") + v4l2test::kDevice), std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
      continue;
    }
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err.find("No Camera! we init noCamView"), std::string::npos) << r.err;
    hosttest::Picture p = hosttest::loadPicture(dir.file("out.png"));
    ASSERT_FALSE(p.empty());
    // The bugs gather where the camera's picture has their colour, mirrored
    // as a mirror shows it: green top left, red top right, white bottom left,
    // blue bottom right.
    enum Colour { kRed, kGreen, kBlue, kWhite, kOther };
    auto colourOf = [](const unsigned char* px) {
      const int r = px[0], g = px[1], b = px[2];
      if (std::min({r, g, b}) > 150) return kWhite;
      if (r > std::max(g, b) + 80) return kRed;
      if (g > std::max(r, b) + 80) return kGreen;
      if (b > std::max(r, g) + 80) return kBlue;
      return kOther;
    };
    const Colour expected[2][2] = {{kGreen, kRed}, {kWhite, kBlue}};
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx) {
        long count[5] = {};
        for (int y = qy * p.height / 2; y < (qy + 1) * p.height / 2; ++y)
          for (int x = qx * p.width / 2; x < (qx + 1) * p.width / 2; ++x) ++count[colourOf(p.at(x, y))];
        const Colour want = expected[qy][qx];
        const long others = count[kRed] + count[kGreen] + count[kBlue] + count[kWhite] - count[want];
        EXPECT_GT(count[want], 20) << "quadrant " << qx << "," << qy;
        EXPECT_GT(count[want], others) << "quadrant " << qx << "," << qy;
      }
  }
}

// A camera that stops sending in a headless run ends it as a file that
// stops does: exit 1 after the stall wait, naming the source, nothing written.
TEST(ProgramOverFakeCamera, ALiveCameraThatStallsEndsAHeadlessRunWithAnError) {
  ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
  hosttest::TempDir dir;
  const auto env = hosttest::environmentFor(dir, false, {{"FAKE_V4L2_STALL_AFTER", "10"}});
  hosttest::Run r = hosttest::runGlimvex({"--headless", "--camera", v4l2test::kDevice, "--size", "64x48", "--frames",
                                          "10000000", "--output", dir.file("out.png")},
                                         env, 120);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_NE(r.err.find(std::string("the camera source ") + v4l2test::kDevice +
                       " stopped delivering pictures (no new picture for 5 s)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
}

}  // namespace
