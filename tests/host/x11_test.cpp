// The real glimvex program on an X server (a private Xvfb): its own window,
// and the XScreenSaver protocol with a window the test makes.
// gtest first (through x11_support.h): Xlib's macros (None, Bool) would break its headers.
#include "x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <X11/keysym.h>
#include <glib.h>

#include <chrono>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <thread>

#include "support.h"

using hosttest::Running;

namespace {

using Clock = std::chrono::steady_clock;

class HostX11 : public hosttest::X11Test {
 protected:
  HostX11() : X11Test(std::chrono::milliseconds(20)) {}

  Window makeWindow(int w, int h) {
    Window win = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, 0, 0);
    XMapWindow(display, win);
    XSync(display, False);
    return win;
  }

  std::vector<std::string> env(std::map<std::string, std::string> extra = {}) {
    return hosttest::environmentFor(dir, /*keepDisplay=*/true, extra);
  }

  static std::string hex(Window w) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", w);
    return text;
  }

  hosttest::TempDir dir;
};

// Sends SIGTERM and measures how long the exit takes.
double terminate(Running& r, int* status) {
  const auto t0 = Clock::now();
  kill(r.pid(), SIGTERM);
  if (!r.waitExit(10, status)) return 1e9;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

TEST_F(HostX11, WindowModeDrawsTheSwarmAndQuitsOnQ) {
  Running glimvex({"--camera", "test", "--detail", "1"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  XWindowAttributes a{};
  XGetWindowAttributes(display, win, &a);
  EXPECT_EQ(a.width, 800);
  EXPECT_EQ(a.height, 600);
  EXPECT_TRUE(eventually(15, [&] { return lit(win, a.width, a.height) > 500; })) << glimvex.err();

  pressKey(win, XK_q);
  int status = 0;
  ASSERT_TRUE(glimvex.waitExit(5, &status)) << "q did not quit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(HostX11, AHiddenWindowStopsTheSwarmAndShowingItStartsAfresh) {
  // 100 ms a frame: the 15 black frames of a fresh start last 1.5 s, far
  // longer than a busy machine can hold up this test between the map and the look.
  Running glimvex({"--camera", "test", "-delay", "100000"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; }));
  ASSERT_TRUE(eventually(30, [&] { return lit(win, 800, 600) > 500; })) << glimvex.err();
  XUnmapWindow(display, win);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XMapWindow(display, win);
  XSync(display, False);
  // A running swarm would be back within a frame; a fresh start reopens the
  // camera and shows 15 black frames first.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(lit(win, 800, 600), 0) << "the animation did not start afresh";
  EXPECT_TRUE(eventually(30, [&] { return lit(win, 800, 600) > 500; })) << glimvex.err();
  int status = 0;
  EXPECT_LT(terminate(glimvex, &status), 1.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct Handover {
  const char* how;  // "option-hex", "option-decimal", "env-hex", "env-decimal"
};

class HostXScreenSaver : public HostX11, public testing::WithParamInterface<Handover> {};

TEST_P(HostXScreenSaver, DrawsIntoTheWindowFollowsItsSizeAndEndsOnSigterm) {
  Window win = makeWindow(160, 120);
  const std::string how = GetParam().how;
  const std::string id = how.find("hex") != std::string::npos ? hex(win) : std::to_string(win);
  std::vector<std::string> args = {"--camera", dir.file("no-camera-here.png")};
  std::map<std::string, std::string> extra;
  if (how.rfind("option", 0) == 0) {
    args.insert(args.end(), {"-window-id", id});
  } else {
    args.push_back("-root");
    extra["XSCREENSAVER_WINDOW"] = id;
  }
  Running glimvex(args, env(extra));
  // The no-camera picture covers the whole window.
  ASSERT_TRUE(eventually(10, [&] { return lit(win, 160, 120) > 160 * 120 * 3 / 4; })) << glimvex.err();

  XResizeWindow(display, win, 320, 240);
  XSync(display, False);
  EXPECT_TRUE(eventually(10, [&] {
    XImage* img = XGetImage(display, win, 160, 120, 160, 120, AllPlanes, ZPixmap);
    if (!img) return false;
    long n = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) n += (XGetPixel(img, x, y) & 0xFFFFFF) != 0;
    XDestroyImage(img);
    return n > 160 * 120 * 3 / 4;
  })) << "the picture did not follow the new size\n" << glimvex.err();

  int status = 0;
  EXPECT_LT(terminate(glimvex, &status), 1.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << glimvex.err();
  XDestroyWindow(display, win);
}

INSTANTIATE_TEST_SUITE_P(Handovers, HostXScreenSaver,
                         testing::Values(Handover{"option-hex"}, Handover{"option-decimal"}, Handover{"env-hex"},
                                         Handover{"env-decimal"}),
                         [](const auto& info) {
                           std::string n = info.param.how;
                           for (char& c : n) c = c == '-' ? '_' : c;
                           return n;
                         });

TEST_F(HostX11, TheSwarmDrawsIntoAForeignWindow) {
  Window win = makeWindow(200, 150);
  Running glimvex({"--camera", "test", "--window-id", hex(win)}, env());
  EXPECT_TRUE(eventually(15, [&] { return lit(win, 200, 150) > 300; })) << glimvex.err();
  int status = 0;
  EXPECT_LT(terminate(glimvex, &status), 1.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(HostX11, ExitsCleanlyWhenTheWindowIsDestroyed) {
  Window win = makeWindow(160, 120);
  Running glimvex({"--camera", "test", "--window-id", hex(win)}, env());
  ASSERT_TRUE(eventually(15, [&] { return lit(win, 160, 120) > 100; })) << glimvex.err();
  XDestroyWindow(display, win);
  XSync(display, False);
  int status = 0;
  ASSERT_TRUE(glimvex.waitExit(5, &status)) << glimvex.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << glimvex.err();
}

TEST_F(HostX11, AWindowIdThatIsNotThereIsAClearError) {
  Window win = makeWindow(10, 10);
  XDestroyWindow(display, win);
  XSync(display, False);
  hosttest::Run r = hosttest::runGlimvex({"--window-id", hex(win)}, env(), 20);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("there is no window " + hex(win)), std::string::npos) << r.err;
}

TEST_F(HostX11, SigintEndsTheWindowModeToo) {
  Running glimvex({"--camera", "test", "--fullscreen"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; }));
  // Without a window manager, full screen means covering the screen ourselves.
  EXPECT_TRUE(eventually(5, [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display, win, &a);
    return a.width == DisplayWidth(display, 0) && a.height == DisplayHeight(display, 0);
  }));
  kill(glimvex.pid(), SIGINT);
  int status = 0;
  ASSERT_TRUE(glimvex.waitExit(2, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace {

TEST_F(HostX11, TheSKeyOpensTheSettingsWhileTheSwarmRuns) {
  Running glimvex({"--camera", "test", "--detail", "0", "--size", "400x300"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; }));
  XWindowAttributes a{};
  XGetWindowAttributes(display, win, &a);
  EXPECT_EQ(a.width, 400);
  EXPECT_EQ(a.height, 300);
  ASSERT_TRUE(eventually(15, [&] { return lit(win, 400, 300) > 200; })) << glimvex.err();
  pressKey(win, XK_s);
  Window sheet = 0;
  ASSERT_TRUE(eventually(10, [&] { return (sheet = findByTitle(DefaultRootWindow(display), "Glimvex Settings")) != 0; }))
      << glimvex.err();
  // Behind the sheet the swarm keeps moving.
  XImage* before = XGetImage(display, win, 0, 0, 400, 300, AllPlanes, ZPixmap);
  ASSERT_TRUE(before);
  EXPECT_TRUE(eventually(5, [&] {
    XImage* now = XGetImage(display, win, 0, 0, 400, 300, AllPlanes, ZPixmap);
    if (!now) return false;
    const bool moved = std::memcmp(now->data, before->data, static_cast<size_t>(now->bytes_per_line) * 300) != 0;
    XDestroyImage(now);
    return moved;
  }));
  XDestroyImage(before);
  int status = 0;
  EXPECT_LT(terminate(glimvex, &status), 1.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(HostX11, ConfigureShowsOnlyTheSettingsWithTheCameraOff) {
  Running glimvex({"--configure"}, env());
  Window sheet = 0;
  ASSERT_TRUE(eventually(10, [&] { return (sheet = findByTitle(DefaultRootWindow(display), "Glimvex Settings")) != 0; }))
      << glimvex.err();
  EXPECT_EQ(findByTitle(DefaultRootWindow(display), "Glimvex"), 0u) << "no swarm window";
  // Closing the window from its title bar ends the run; nothing is stored.
  sendWmDelete(sheet);
  int status = 0;
  ASSERT_TRUE(glimvex.waitExit(5, &status)) << glimvex.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The camera was never opened, so no swarm was made either.
  EXPECT_EQ(glimvex.err().find("Pixels per Bug"), std::string::npos) << glimvex.err();
  EXPECT_FALSE(hosttest::fileExists(dir.file("config/glimvex/org.glimvex.GlimvexSaver.conf")));
}

}  // namespace

namespace {

// --configure from a desktop menu: Escape and the close button end it and
// leave a stored file as it was, to the byte, with this run's values shown.
TEST_F(HostX11, EscapeAndClosingTheSettingsLeaveTheStoredFileAsItWas) {
  const std::string file = dir.file("config/glimvex/org.glimvex.GlimvexSaver.conf");
  const std::string stored = "# my settings\n[Settings]\nconfig=1\ntextureType=2\n";
  std::filesystem::create_directories(dir.file("config/glimvex"));
  for (const char* way : {"escape", "close"}) {
    SCOPED_TRACE(way);
    std::ofstream(file, std::ios::binary) << stored;
    // Core X events, so that GTK reads a key the test sends like any other.
    Running glimvex({"--configure", "--detail", "4", "--sprite", "c0"}, env({{"GDK_CORE_DEVICE_EVENTS", "1"}}));
    Window sheet = 0;
    ASSERT_TRUE(
        eventually(10, [&] { return (sheet = findByTitle(DefaultRootWindow(display), "Glimvex Settings")) != 0; }))
        << glimvex.err();
    if (std::string(way) == "escape") {
      // GTK takes keys on the window that has the focus.
      XSetInputFocus(display, sheet, RevertToParent, CurrentTime);
      XSync(display, False);
      pressKey(sheet, XK_Escape);
    } else {
      sendWmDelete(sheet);
    }
    int status = 0;
    ASSERT_TRUE(glimvex.waitExit(5, &status)) << glimvex.err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(hosttest::readFile(file), stored);
  }
}

TEST_F(HostX11, RootDrawsOnTheRootWindow) {
  const Window root = DefaultRootWindow(display);
  const int w = DisplayWidth(display, 0), h = DisplayHeight(display, 0);
  // The no-camera picture, stretched over the whole screen.
  const hosttest::Picture expected =
      hosttest::loadPicture(hosttest::sourceDir() + "/resources/noCam.png").scaled(w, h);
  ASSERT_FALSE(expected.empty());
  Running glimvex({"-root", "--camera", dir.file("no-camera-here.png")}, env());
  EXPECT_TRUE(eventually(10, [&] { return hosttest::meanDifference(grab(root, w, h), expected) < 12; }))
      << glimvex.err();
  int status = 0;
  EXPECT_LT(terminate(glimvex, &status), 1.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(HostX11, RootPrefersXScreenSaversVirtualRoot) {
  // XScreenSaver marks its window with __SWM_VROOT; --root hacks draw there.
  Window saver = makeWindow(200, 150);
  const Atom vroot = XInternAtom(display, "__SWM_VROOT", False);
  XChangeProperty(display, saver, vroot, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&saver), 1);
  XSync(display, False);
  Running glimvex({"--root", "--camera", dir.file("no-camera-here.png")}, env());
  EXPECT_TRUE(eventually(10, [&] { return lit(saver, 200, 150) > 200 * 150 * 3 / 4; })) << glimvex.err();
  int status = 0;
  EXPECT_LT(terminate(glimvex, &status), 1.0);
  XDestroyWindow(display, saver);
}

}  // namespace

namespace {

// Snapshot files in `folder`, and anything else there.
std::vector<std::string> snapshotsIn(const std::string& folder) {
  std::vector<std::string> shots;
  for (const std::string& name : hosttest::listFolder(folder)) shots.push_back(name);
  return shots;
}

bool isSnapshotName(const std::string& name) {
  // glimvex-YYYY-MM-DD-HHMMSS.png, or with -N before .png
  if (name.rfind("glimvex-", 0) != 0 || name.size() < 29 || name.substr(name.size() - 4) != ".png") return false;
  const std::string stamp = name.substr(8, 17);
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool dash = i == 4 || i == 7 || i == 10;
    if (dash ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
  }
  return true;
}

TEST_F(HostX11, ThePKeyWritesTheFrameAsAPngIntoThePicturesFolder) {
  // Once from $XDG_PICTURES_DIR (a folder not made yet), once from the
  // user's xdg-user-dirs settings, the way desktops set the folder.
  const std::string fromEnv = dir.file("env-pictures/new");
  std::filesystem::create_directories(dir.file("home"));
  std::filesystem::create_directories(dir.file("config"));
  std::ofstream(dir.file("config/user-dirs.dirs")) << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  const std::string fromUserDirs = dir.file("home/Bilder");
  struct Way {
    std::map<std::string, std::string> env;
    std::string folder;
  };
  const Way ways[] = {
      {{{"XDG_PICTURES_DIR", fromEnv}, {"HOME", dir.file("home")}}, fromEnv},
      {{{"HOME", dir.file("home")}}, fromUserDirs},
  };
  for (const Way& way : ways) {
    std::map<std::string, std::string> extra = way.env;
    if (!extra.count("XDG_PICTURES_DIR")) extra["XDG_PICTURES_DIR"] = "";  // not inherited from the test's own
    Running glimvex({"--camera", "test", "--size", "320x240"}, env(extra));
    Window win = 0;
    ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
    ASSERT_TRUE(eventually(15, [&] { return lit(win, 320, 240) > 200; })) << glimvex.err();
    pressKey(win, XK_p);
    ASSERT_TRUE(eventually(10, [&] { return snapshotsIn(way.folder).size() == 1; })) << glimvex.err();
    pressKey(win, XK_p);  // a second one never replaces the first
    ASSERT_TRUE(eventually(10, [&] { return snapshotsIn(way.folder).size() == 2; })) << glimvex.err();
    for (const std::string& name : snapshotsIn(way.folder)) {
      EXPECT_TRUE(isSnapshotName(name)) << name;
      const hosttest::Picture shot = hosttest::loadPicture(way.folder + "/" + name);
      EXPECT_EQ(shot.width, 320) << name;
      EXPECT_EQ(shot.height, 240) << name;
      EXPECT_GT(shot.litPixels(), 200) << name;
      EXPECT_NE(glimvex.err().find("snapshot saved to " + way.folder + "/" + name), std::string::npos)
          << glimvex.err();
    }
    pressKey(win, XK_q);
    int status = 0;
    ASSERT_TRUE(glimvex.waitExit(5, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST_F(HostX11, DelayIsTheTimeFromOneFrameToTheNext) {
  // 15 black frames come first; 2 s a frame keeps the swarm from showing for
  // half a minute, while 1 ms a frame shows it at once.
  Running slow({"-delay", "2000000", "--camera", "test", "-geometry", "160x120+0+0"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << slow.err();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(lit(win, 160, 120), 0) << "frames came faster than -delay asks";
  int status = 0;
  EXPECT_LT(terminate(slow, &status), 1.0);

  Running fast({"-delay", "1000", "--camera", "test", "-geometry", "160x120+0+0"}, env());
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << fast.err();
  EXPECT_TRUE(eventually(15, [&] { return lit(win, 160, 120) > 100; })) << fast.err();
  EXPECT_LT(terminate(fast, &status), 1.0);
}

TEST_F(HostX11, WindowGeometryAndDisplayArgumentsPlaceOurOwnWindow) {
  // -window wins over XScreenSaver's window in the environment.
  Window saver = makeWindow(100, 100);
  Running glimvex({"-window", "-geometry", "320x200+40+30", "--camera", "test"},
                  env({{"XSCREENSAVER_WINDOW", hex(saver)}}));
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  EXPECT_TRUE(eventually(5, [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display, win, &a);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, win, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return a.width == 320 && a.height == 200 && x == 40 && y == 30;
  }));
  EXPECT_TRUE(eventually(15, [&] { return lit(win, 320, 200) > 200; })) << glimvex.err();
  EXPECT_EQ(lit(saver, 100, 100), 0) << "drew into XScreenSaver's window";
  int status = 0;
  EXPECT_LT(terminate(glimvex, &status), 1.0);
  XDestroyWindow(display, saver);

  // -display names the server when $DISPLAY does not.
  Running elsewhere({"-display", DisplayString(display), "--camera", "test", "-geometry", "200x150"},
                    hosttest::environmentFor(dir, /*keepDisplay=*/false));
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << elsewhere.err();
  EXPECT_TRUE(eventually(15, [&] { return lit(win, 200, 150) > 100; })) << elsewhere.err();
  EXPECT_LT(terminate(elsewhere, &status), 1.0);
}

// Every front end stops the one way: any stop signal ends it cleanly (exit
// 0, camera off), as SIGTERM does; SIGQUIT keeps its default action.
TEST_F(HostX11, EveryFrontEndStopsOnEachStopSignalAndSigquitIsLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int signal;
    bool caught;
  };
  Window foreign = makeWindow(160, 120);
  const Case cases[] = {
      {"window", {"--camera", "test", "--size", "200x150"}, SIGUSR1, true},
      {"full screen", {"--camera", "test", "--fullscreen"}, SIGPWR, true},
      {"XScreenSaver's window", {"--camera", "test", "--window-id", hex(foreign)}, SIGALRM, true},
      {"the root window", {"--camera", "test", "--root"}, SIGXCPU, true},
      {"the settings", {"--configure"}, SIGTERM, true},
      {"the saver on every screen", {"--saver", "--camera", "test"}, SIGVTALRM, true},
      {"window", {"--camera", "test", "--size", "200x150"}, SIGQUIT, false},
  };
  // No core file from the SIGQUIT case, and SIGQUIT at its default in the
  // program (a shell's background job, as tests/with-xvfb.sh runs this test,
  // inherits it ignored).
  const rlimit noCore{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  signal(SIGQUIT, SIG_DFL);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(c.signal));
    Running glimvex(c.args, env());
    // Up and running: the module is made (the main loop runs), or the sheet shows.
    ASSERT_TRUE(eventually(10, [&] {
      if (c.args[0] == "--configure") return findByTitle(DefaultRootWindow(display), "Glimvex Settings") != 0;
      return glimvex.err().find("Pixels per Bug") != std::string::npos;
    })) << glimvex.err();
    const auto t0 = Clock::now();
    kill(glimvex.pid(), c.signal);
    int status = 0;
    ASSERT_TRUE(glimvex.waitExit(10, &status)) << glimvex.err();
    if (c.caught) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << glimvex.err();
      // Generous for a busy machine; the share tests measure the 0.1 s.
      EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
    }
  }
}

TEST_F(HostX11, AClosedTerminalOrTheEndOfTheSessionEndsTheWindowLikeSIGTERM) {
  Running glimvex({"--camera", "test"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  // Drawing: the loop, and with it the signal handling, runs.
  ASSERT_TRUE(eventually(30, [&] { return lit(win, 800, 600) > 500; })) << glimvex.err();
  kill(glimvex.pid(), SIGHUP);
  int status = 0;
  ASSERT_TRUE(glimvex.waitExit(10, &status)) << "SIGHUP did not end it";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// m turns the mirror off and on, and each change is stored in host.conf
// (a real key file), whose other entries stay as they were.
TEST_F(HostX11, TheMKeyTurnsTheMirrorOffAndOnAndStoresIt) {
  const std::string conf = dir.file("config/glimvex/host.conf");
  std::filesystem::create_directories(dir.file("config/glimvex"));
  std::ofstream(conf) << "# mine\n[Camera]\nkeepAspect=true\n";
  auto storedMirror = [&]() -> std::string {
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, conf.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) return "unreadable";
    g_autofree gchar* value = g_key_file_get_value(file, "Camera", "mirror", nullptr);
    g_autofree gchar* keep = g_key_file_get_value(file, "Camera", "keepAspect", nullptr);
    if (!keep || std::string(keep) != "true") return "keepAspect lost";
    return value ? value : "";
  };
  Running glimvex({"--camera", "test", "--size", "320x240"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(15, [&] { return lit(win, 320, 240) > 200; })) << glimvex.err();
  EXPECT_EQ(storedMirror(), "");
  pressKey(win, XK_m);
  ASSERT_TRUE(eventually(10, [&] { return storedMirror() == "false"; })) << storedMirror() << glimvex.err();
  pressKey(win, XK_m);
  ASSERT_TRUE(eventually(10, [&] { return storedMirror() == "true"; })) << storedMirror() << glimvex.err();
  EXPECT_NE(hosttest::readFile(conf).find("# mine"), std::string::npos);
  pressKey(win, XK_q);
  int status = 0;
  ASSERT_TRUE(glimvex.waitExit(5, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
