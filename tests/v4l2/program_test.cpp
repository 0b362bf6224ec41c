// The real glimvex program with --camera /dev/video7 over the fake camera
// (the test process preloads it; the program inherits LD_PRELOAD).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

// The frames the fake camera finished in the program, from its count file.
long cameraFrames(const std::string& countFile) {
  const std::string text = hosttest::readFile(countFile);
  return text.empty() ? 0 : std::stol(text);
}

// A live camera cannot be sped up: a headless run from it keeps to the
// camera's time, 0.025 s a frame, so 200 frames span 5 s of the camera (at 30
// pictures a second, about 150 of them; run as fast as it could, the same run
// was over after some 40). An unplug within those 5 s ends the run. A photo
// has no time of its own and still renders as fast as it can.
TEST(ProgramOverFakeCamera, AHeadlessRunFromALiveCameraKeepsToTheCamerasTimeAndAPhotoDoesNot) {
  ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
  struct Case {
    const char* what;
    std::string source;
    std::map<std::string, std::string> faults;
    int exitStatus;
    bool paced;
  };
  const Case cases[] = {
      {"a live camera", v4l2test::kDevice, {}, 0, true},
      {"a live camera unplugged after 40 pictures", v4l2test::kDevice, {{"FAKE_V4L2_GONE_AFTER", "40"}}, 1, true},
      {"a photo", hosttest::photograph(), {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosttest::TempDir dir;
    std::map<std::string, std::string> extra = c.faults;
    extra["FAKE_V4L2_COUNT_FILE"] = dir.file("camera-frames");
    const auto env = hosttest::environmentFor(dir, false, extra);
    hosttest::Run r = hosttest::runGlimvex({"--headless", "--camera", c.source, "--size", "64x48", "--frames", "200",
                                            "--verbose", "--output", dir.file("out.png")},
                                           env, 120);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    const long pictures = cameraFrames(dir.file("camera-frames"));
    const bool saidLive = r.err.find("The source is live: the frames follow it in real time, 0.025 s each") !=
                          std::string::npos;
    EXPECT_EQ(saidLive, c.paced) << r.err;
    if (!c.paced) {
      // Nothing waited on, and no camera streamed.
      EXPECT_EQ(r.err.find("Paced "), std::string::npos) << r.err;
      EXPECT_EQ(pictures, 0);
      EXPECT_TRUE(std::filesystem::exists(dir.file("out.png")));
    } else if (c.exitStatus == 0) {
      // At least 5 s of the camera went by (a busy machine only makes it more).
      EXPECT_GE(pictures, 135) << r.err;
      EXPECT_NE(r.err.find("Paced 200 frames to the live source"), std::string::npos) << r.err;
      EXPECT_TRUE(std::filesystem::exists(dir.file("out.png")));
    } else {
      EXPECT_EQ(pictures, 40);
      EXPECT_NE(r.err.find(std::string("glimvex: the camera source ") + v4l2test::kDevice +
                           " stopped delivering pictures ("),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("; nothing written"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
    }
  }
}

}  // namespace
