// Cameras in the real glimvex program on a private Xvfb: the camera settings
// dialog from the window's c key, the stored camera choice, a camera that
// appears after the start and one that is unplugged and comes back. The
// cameras are a fake GStreamer device provider that the program loads as a
// plugin (GST_PLUGIN_PATH) and that hides the machine's own cameras; the test
// plugs them in and out by rewriting the file $GLIMVEX_FAKE_CAMERAS.
// gtest first (through x11_support.h): Xlib's macros (None, Bool) would break its headers.
#include "x11_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support.h"

using hosttest::Running;

namespace {

// How many pixels of a window are of each kind.
struct Colours {
  long black = 0, red = 0, green = 0, blue = 0, total = 0;
  uint64_t hash = 1469598103934665603ull;
};

int count(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class CameraX11 : public hosttest::X11Test {
 protected:
  CameraX11() : X11Test(std::chrono::milliseconds(50)) {}

  void SetUp() override {
    X11Test::SetUp();
    if (HasFatalFailure()) return;
    mkdir(dir.file("config").c_str(), 0700);
    mkdir(dir.file("config/glimvex").c_str(), 0700);
    plug("");
  }

  // The cameras plugged in: lines "NAME|PATTERN"; written whole at once.
  void plug(const std::string& lines) {
    const std::string path = dir.file("cameras"), temp = path + ".new";
    { std::ofstream(temp) << lines; }
    std::rename(temp.c_str(), path.c_str());
  }

  std::vector<std::string> env() {
    return hosttest::environmentFor(dir, /*keepDisplay=*/true,
                                    {{"GST_PLUGIN_PATH", GLIMVEX_FAKE_CAMERAS_PLUGIN_DIR},
                                     {"GLIMVEX_FAKE_CAMERAS", dir.file("cameras")},
                                     // A registry of the tests' own (the build tree's), scanned in the
                                     // program's process (a sanitizer build cannot load the plugin
                                     // in GStreamer's separate scanner).
                                     {"GST_REGISTRY", GLIMVEX_TEST_BINARY_DIR "/tests/host/fake-cameras-registry.bin"},
                                     {"GST_REGISTRY_FORK", "no"}});
  }

  void writeHostConf(const std::string& text) { std::ofstream(dir.file("config/glimvex/host.conf")) << text; }

  Colours colours(Window win) {
    Colours c;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, win, &a)) return c;
    XImage* img = XGetImage(display, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    XSync(display, False);
    if (!img) return c;
    for (int y = 0; y < a.height; y += 2)
      for (int x = 0; x < a.width; x += 2) {
        const unsigned long p = XGetPixel(img, x, y);
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        ++c.total;
        c.hash = (c.hash ^ p) * 1099511628211ull;
        if ((r | g | b) == 0) ++c.black;
        if (r > 100 && g < r / 2 && b < r / 2) ++c.red;
        if (g > 100 && r < g / 2 && b < g / 2) ++c.green;
        if (b > 100 && r < b / 2 && g < b / 2) ++c.blue;
      }
    XDestroyImage(img);
    return c;
  }

  // The no-camera picture covers the window; the swarm leaves black between its bugs.
  bool showsNoCameraPicture(Window win) {
    const Colours c = colours(win);
    return c.total > 0 && c.black < c.total / 100;
  }
  // A green camera's picture, with the swarm's black between its bugs.
  bool showsGreenCamera(Window win) {
    const Colours c = colours(win);
    return c.green > 500 && c.black > c.total / 4;
  }

  bool quitsCleanly(Running& glimvex, Window win) {
    pressKey(win, XK_q);
    int status = 0;
    return glimvex.waitExit(10, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  hosttest::TempDir dir;
};

// The cameras from the command line: listed as --camera takes them, found
// whatever the letter case, and a missing one named with those that are there.
TEST_F(CameraX11, ListCamerasPrintsWhatTheCameraOptionTakes) {
  hosttest::Run r = hosttest::runGlimvex({"--list-cameras"}, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "glimvex: no camera is connected\n");
  plug("Desk Cam|green\nSide Cam|red\n");
  r = hosttest::runGlimvex({"--list-cameras"}, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "camera:Desk Cam\ncamera:Side Cam\n");
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> headless = {"--headless", "--size", "160x120", "--frames", "20", "--output",
                                             dir.file("out.png"), "--camera"};
  std::vector<std::string> args = headless;
  args.push_back("camera:DESK CAM");
  r = hosttest::runGlimvex(args, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  args = headless;
  args.push_back("camera:Front Cam");
  r = hosttest::runGlimvex(args, env());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("the camera \"Front Cam\" is not connected; connected: \"Desk Cam\", \"Side Cam\""),
            std::string::npos)
      << r.err;
}

// --list-cameras --verbose: each camera's sizes, smallest first, with their
// frame rates (fastest first) and formats, as the camera's device offers them.
TEST_F(CameraX11, ListCamerasVerboseShowsTheModesEachCameraOffers) {
  plug("Desk Cam|green|video/x-raw,format=YUY2,width=1280,height=720,framerate=15/1; "
       "video/x-raw,format=YUY2,width=640,height=480,framerate={30/1,15/1}; "
       "image/jpeg,width=1280,height=720,framerate=30/1\n"
       "Side Cam|red\n");
  hosttest::Run r = hosttest::runGlimvex({"--list-cameras", "--verbose"}, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            "camera:Desk Cam\n"
            "\t640x480 at 30, 15 fps (YUY2)\n"
            "\t1280x720 at 30, 15 fps (YUY2, MJPEG)\n"
            "camera:Side Cam\n");
  // Without --verbose, the names alone.
  r = hosttest::runGlimvex({"--list-cameras"}, env());
  EXPECT_EQ(r.out, "camera:Desk Cam\ncamera:Side Cam\n");
}

// A camera's bare name, as the settings window and --list-cameras show it,
// is that camera; one that no camera has (and no file) says how to list them.
TEST_F(CameraX11, ABareCameraNameIsThatCamera) {
  plug("Desk Cam|green\nSide Cam|red\n");
  auto render = [&](const std::string& camera) {
    return hosttest::runGlimvex({"--headless", "--size", "160x120", "--frames", "40", "--output",
                                 dir.file("out.png"), "--camera", camera},
                                env());
  };
  struct Case {
    const char* given;
    bool green;  // the picture of which camera: Desk Cam's green, else Side Cam's red
  };
  for (const Case& c : {Case{"Desk Cam", true}, Case{"side cam", false}}) {
    SCOPED_TRACE(c.given);
    std::remove(dir.file("out.png").c_str());
    hosttest::Run r = render(c.given);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const hosttest::Picture p = hosttest::loadPicture(dir.file("out.png"));
    ASSERT_FALSE(p.empty());
    long green = 0, red = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const unsigned char* px = p.at(x, y);
        if (px[1] > 100 && px[0] < px[1] / 2) ++green;
        if (px[0] > 100 && px[1] < px[0] / 2) ++red;
      }
    EXPECT_GT(c.green ? green : red, 100) << "green " << green << ", red " << red;
    EXPECT_EQ(c.green ? red : green, 0);
  }
  hosttest::Run missing = render("Front Cam");
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("glimvex: no camera and no file is called \"Front Cam\" (glimvex --list-cameras lists "
                             "the connected cameras, as --camera takes them)\n"),
            std::string::npos)
      << missing.err;
}

TEST_F(CameraX11, TheCKeyOpensTheCameraSettingsWhileTheSwarmRuns) {
  Running glimvex({"--camera", "test"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(15, [&] { return colours(win).total - colours(win).black > 500; })) << glimvex.err();

  pressKey(win, XK_c);
  Window dialog = 0;
  ASSERT_TRUE(eventually(10, [&] { return (dialog = findByTitle(DefaultRootWindow(display), "Camera Settings")); }))
      << glimvex.err();
  // The swarm goes on behind it.
  const uint64_t before = colours(win).hash;
  EXPECT_TRUE(eventually(10, [&] { return colours(win).hash != before; })) << "the swarm stopped";
  // Again: the same dialog comes forward, no second one.
  pressKey(win, XK_C);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(countTitled(DefaultRootWindow(display), "Camera Settings"), 1);
  EXPECT_TRUE(quitsCleanly(glimvex, win)) << glimvex.err();
}

TEST_F(CameraX11, ACameraPluggedInAfterTheStartReplacesTheNoCameraPictureInTheSameWindow) {
  Running glimvex({}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(10, [&] { return showsNoCameraPicture(win); })) << glimvex.err();

  // Green: the no-camera picture has none (but a red stroke).
  plug("Fake Cam|green\n");
  EXPECT_TRUE(eventually(20, [&] { return showsGreenCamera(win); })) << glimvex.err();
  EXPECT_EQ(glimvexWindow(), win);
  EXPECT_EQ(countTitled(DefaultRootWindow(display), "Glimvex"), 1);
  const std::string err = glimvex.err();
  EXPECT_EQ(count(err, "glimvex: camera: the default camera can be used now; starting the swarm"), 1) << err;
  EXPECT_EQ(count(err, "initing GlimvexView..."), 2) << err;
  EXPECT_EQ(count(err, "No Camera! we init noCamView"), 1) << err;
  EXPECT_TRUE(quitsCleanly(glimvex, win)) << glimvex.err();
}

TEST_F(CameraX11, ACameraBusyAtTheStartIsUsedOnceTheOtherProgramLetsItGo) {
  plug("Fake Cam|busy\n");
  Running glimvex({}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(10, [&] { return showsNoCameraPicture(win); })) << glimvex.err();
  // Freed: the camera stays listed, so no device message comes; the retry finds it.
  plug("Fake Cam|green\n");
  EXPECT_TRUE(eventually(20, [&] { return showsGreenCamera(win); })) << glimvex.err();
  EXPECT_EQ(count(glimvex.err(), "glimvex: camera: the default camera can be used now; starting the swarm"), 1)
      << glimvex.err();
  EXPECT_TRUE(quitsCleanly(glimvex, win)) << glimvex.err();
}

TEST_F(CameraX11, ASourceThatBecomesUsableWithoutDeviceMessagesIsFoundByTheRetry) {
  // A picture file sends no device monitor messages: only the timed retry finds it.
  const std::string later = dir.file("later.png");
  Running glimvex({"--camera", later}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(10, [&] { return showsNoCameraPicture(win); })) << glimvex.err();

  GdkPixbuf* green = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
  gdk_pixbuf_fill(green, 0x00c800ff);
  ASSERT_TRUE(gdk_pixbuf_save(green, (later + ".new").c_str(), "png", nullptr, nullptr));
  g_object_unref(green);
  std::rename((later + ".new").c_str(), later.c_str());
  EXPECT_TRUE(eventually(20, [&] { return showsGreenCamera(win); })) << glimvex.err();
  EXPECT_EQ(count(glimvex.err(), "can be used now; starting the swarm"), 1) << glimvex.err();
  EXPECT_TRUE(quitsCleanly(glimvex, win)) << glimvex.err();
}

TEST_F(CameraX11, AnUnpluggedCameraKeepsItsLastPictureAndIsReopenedWhenItComesBack) {
  plug("Fake Cam|red\n");
  Running glimvex({}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(20, [&] { return colours(win).red > 500; })) << glimvex.err();

  plug("");
  ASSERT_TRUE(eventually(15, [&] { return count(glimvex.err(), "(Camera Disconnected!?)") > 0; })) << glimvex.err();
  // The swarm carries on with the last picture meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GT(colours(win).red, 500);

  // Back, now showing blue: capture reopened, the same swarm paints the new picture.
  plug("Fake Cam|blue\n");
  EXPECT_TRUE(eventually(20, [&] { return colours(win).blue > 500; })) << glimvex.err();
  const std::string err = glimvex.err();
  EXPECT_EQ(count(err, "error: -1 (Camera Disconnected!?)"), 1) << err;
  EXPECT_EQ(count(err, "glimvex: camera: the default camera is back; capture reopened"), 1) << err;
  EXPECT_EQ(count(err, "initing GlimvexView..."), 1) << "the module was created anew\n" << err;
  EXPECT_TRUE(quitsCleanly(glimvex, win)) << glimvex.err();
}

struct ChoiceCase {
  const char* name;
  const char* hostConf;          // [Camera] source=...
  std::vector<std::string> args;
  const char* colour;            // which camera shows: "red" (Cam A, the first) or "green" (Cam B)
  const char* logLine;           // expected once, or ""
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CameraChoiceX11 : public CameraX11, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(CameraChoiceX11, TheStoredCameraIsShownUnlessAbsentOrOverridden) {
  const ChoiceCase& c = GetParam();
  plug("Fake Cam A|red\nFake Cam B|green\n");
  const std::string conf = std::string("[Camera]\nsource=") + c.hostConf + "\n";
  writeHostConf(conf);
  Running glimvex(c.args, env());
  Window win = 0;
  ASSERT_TRUE(eventually(15, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  const bool red = std::string(c.colour) == "red";
  EXPECT_TRUE(eventually(20, [&] {
    const Colours k = colours(win);
    return red ? k.red > 500 && k.green < 50 : k.green > 500 && k.red < 50;
  })) << glimvex.err();
  if (*c.logLine) EXPECT_EQ(count(glimvex.err(), c.logLine), 1) << glimvex.err();
  else EXPECT_EQ(count(glimvex.err(), "is not connected"), 0) << glimvex.err();
  EXPECT_TRUE(quitsCleanly(glimvex, win)) << glimvex.err();
  // A run's --camera is not stored.
  EXPECT_EQ(hosttest::readFile(dir.file("config/glimvex/host.conf")), conf);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CameraChoiceX11,
    testing::Values(
        ChoiceCase{"stored", "camera:Fake Cam B", {}, "green", ""},
        ChoiceCase{"storedGone", "camera:Gone Cam", {}, "red",
                   "glimvex: the chosen camera \"Gone Cam\" is not connected; using the default camera"},
        ChoiceCase{"optionOverrides", "camera:Fake Cam B", {"--camera", "camera:Fake Cam A"}, "red", ""}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
