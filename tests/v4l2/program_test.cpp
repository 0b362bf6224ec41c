// The real glimvex program with --camera /dev/video7 over the fake camera
// (the test process preloads it; the program inherits LD_PRELOAD).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// Where the swarm gathers each colour of the fake camera's quadrants (red top
// left, green top right, blue bottom left, white bottom right, as the camera
// sees them): "GRWB" lists the quadrants top left, top right, bottom left,
// bottom right; "" when one of them does not show its colour clearly.
std::string quadrantColours(const hosttest::Picture& p) {
  auto colourOf = [](const unsigned char* px) {
    const int r = px[0], g = px[1], b = px[2];
    if (std::min({r, g, b}) > 150) return 'W';
    if (r > std::max(g, b) + 80) return 'R';
    if (g > std::max(r, b) + 80) return 'G';
    if (b > std::max(r, g) + 80) return 'B';
    return '-';
  };
  std::string out;
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx) {
      std::map<char, long> count;
      for (int y = qy * p.height / 2; y < (qy + 1) * p.height / 2; ++y)
        for (int x = qx * p.width / 2; x < (qx + 1) * p.width / 2; ++x) ++count[colourOf(p.at(x, y))];
      count.erase('-');
      auto most = std::max_element(count.begin(), count.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      if (most == count.end() || most->second < 20) return "";
      out += most->first;
    }
  return out;
}

// The mirror: on by default (a looking glass: the camera's left on the
// right), off with --no-mirror or when host.conf says so (the m key writes
// it), and --mirror wins over a stored "off" for one run.
TEST(ProgramOverFakeCamera, TheMirrorSwitchShowsTheCameraAsItSees) {
  ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
  struct Case {
    const char* what;
    const char* stored;  // host.conf's [Camera] mirror, "" for none
    std::vector<std::string> options;
    const char* quadrants;
  };
  const Case cases[] = {
      {"default", "", {}, "GRWB"},
      {"--no-mirror", "", {"--no-mirror"}, "RGBW"},
      {"stored off", "false", {}, "RGBW"},
      {"stored off, --mirror", "false", {"--mirror"}, "GRWB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosttest::TempDir dir;
    std::filesystem::create_directories(dir.file("config/glimvex"));
    if (*c.stored) std::ofstream(dir.file("config/glimvex/host.conf")) << "[Camera]\nmirror=" << c.stored << "\n";
    std::vector<std::string> args = {"--headless", "--camera", v4l2test::kDevice, "--size", "200x150",
                                     "--frames", "90", "--seed", "1", "--output", dir.file("out.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::filesystem::create_directories(dir.file("run"));
    std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
    hosttest::Run r = hosttest::runGlimvex(args, hosttest::environmentFor(dir, false, {{"XDG_RUNTIME_DIR", dir.file("run")}}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(quadrantColours(hosttest::loadPicture(dir.file("out.png"))), c.quadrants);
  }
}

// The camera's mode: the one stored for the camera (the settings window
// keeps one per camera), a size and rate it offers when asked for this run,
// and a clear refusal of one it does not.
TEST(ProgramOverFakeCamera, CameraSizeAndFrameRateAreChosenFromWhatTheCameraOffers) {
  ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
  struct Case {
    std::vector<std::string> options;
    bool stored;          // host.conf keeps 1280x720@15 for the camera
    const char* streams;  // the mode the program says the camera streams in; "" when none may start
    const char* error;
  };
  const Case cases[] = {
      {{}, false, "640x480 at 30 fps", ""},  // the camera's own first mode up to 640x480
      {{}, true, "1280x720 at 15 fps", ""},
      {{"--camera-size", "640x480"}, true, "640x480 at 30 fps", ""},  // this run's wins
      {{"--camera-size", "1280x720"}, false, "1280x720 at 30 fps", ""},
      {{"--camera-size", "1280x720", "--camera-fps", "15"}, false, "1280x720 at 15 fps", ""},
      {{"--camera-fps", "15"}, false, "640x480 at 15 fps", ""},
      {{"--camera-size", "800x600"}, false, "", "the camera offers no 800x600 mode (glimvex --list-cameras --verbose"},
      {{"--camera-size", "640x480", "--camera-fps", "60"}, false, "", "the camera offers no 640x480 at 60 fps mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + (c.stored ? " stored" : ""));
    hosttest::TempDir dir;
    // The mode the settings window stored for this camera, unless this run names one.
    std::filesystem::create_directories(dir.file("config/glimvex"));
    if (c.stored)
      std::ofstream(dir.file("config/glimvex/host.conf")) << "[Camera mode]\n" << v4l2test::kDevice << "=1280x720@15\n";
    std::vector<std::string> args = {"--headless", "--camera", v4l2test::kDevice, "--size", "64x48",
                                     "--frames", "20", "--output", dir.file("out.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // A runtime folder of its own: another copy's camera share (another test
    // run's) would hand over its pictures, and this run would open nothing.
    std::filesystem::create_directories(dir.file("run"));
    std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
    hosttest::Run r = hosttest::runGlimvex(
        args, hosttest::environmentFor(dir, false, {{"XDG_RUNTIME_DIR", dir.file("run")}}));
    if (*c.error) {
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Camera mode: "), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("Camera mode: ") + c.streams + " (YUY2)\n"), std::string::npos) << r.err;
  }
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
    // A runtime folder of its own: another run's camera share would hand over
    // its pictures, and this run's camera would count none.
    std::filesystem::create_directories(dir.file("run"));
    std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
    extra["XDG_RUNTIME_DIR"] = dir.file("run");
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
