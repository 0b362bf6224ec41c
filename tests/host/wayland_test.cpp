// The glimvex window on a real Wayland compositor: a headless sway of the
// test's own with Xwayland off, so that whatever shows up is a native
// xdg-shell window. Looked at with swaymsg (the window tree) and grim (the
// outputs' pictures), keys sent with wtype (the virtual keyboard protocol).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sway_support.h"

namespace {

using hosttest::HeadlessSway;
using hosttest::Picture;
using hosttest::Running;
using hosttest::SwayWindow;

template <typename Pred>
bool eventually(double seconds, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

bool exitsWith(Running& glimvex, int code, double seconds = 5) {
  int status = 0;
  return glimvex.waitExit(seconds, &status) && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class WaylandWindow : public testing::Test {
 protected:
  explicit WaylandWindow(int outputs = 1) : sway(outputs) {}

  void SetUp() override {
    if (!sway.missing().empty()) GTEST_SKIP() << "no Wayland compositor to test on: " << sway.missing();
    ASSERT_TRUE(sway.running()) << sway.failure();
  }

  // The run's environment: this compositor and no X server at all.
  std::vector<std::string> env(std::map<std::string, std::string> extra = {}) {
    for (const auto& [k, v] : sway.clientEnvironment()) extra.emplace(k, v);
    return hosttest::environmentFor(dir, false, extra);
  }

  // The window once it is on screen with the swarm in it.
  std::optional<SwayWindow> shown(Running& glimvex, double seconds = 20) {
    std::optional<SwayWindow> w;
    eventually(seconds, [&] {
      w = sway.window("glimvex");
      if (!w || w->width <= 0) return false;
      return hosttest::litPixelsIn(sway.screenshot(), w->x, w->y, w->width, w->height) > w->width * w->height / 4;
    });
    EXPECT_TRUE(w) << glimvex.err();
    return w;
  }

  HeadlessSway sway;
  hosttest::TempDir dir;
};

TEST_F(WaylandWindow, FullScreenIsANativeXdgShellWindowThatTheKeysTakeInAndOutOfFullScreen) {
  Running glimvex({"--fullscreen", "--camera", hosttest::photograph(), "--detail", "1"}, env());
  ASSERT_TRUE(eventually(10, [&] {
    auto w = sway.window("glimvex");
    return w && w->fullscreenMode == 1 && w->width == 480;
  })) << glimvex.err();
  const SwayWindow w = *sway.window("glimvex");
  EXPECT_EQ(w.shell, "xdg_shell");
  EXPECT_EQ(w.title, "Glimvex");
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.y, 0);
  EXPECT_EQ(w.height, 360);
  // The whole output is the swarm from the photograph: many of its colours,
  // in every quarter of the screen.
  Picture screen;
  ASSERT_TRUE(eventually(20, [&] {
    screen = sway.screenshot();
    return screen.width == 480 && hosttest::litPixelsIn(screen, 0, 0, 480, 360) > 480 * 360 / 3;
  })) << glimvex.err();
  EXPECT_GE(hosttest::coloursIn(screen, 0, 0, 480, 360), 32);
  for (auto [x, y] : {std::pair{0, 0}, {240, 0}, {0, 180}, {240, 180}})
    EXPECT_GT(hosttest::litPixelsIn(screen, x, y, 240, 180), 240 * 180 / 20) << "quarter at " << x << "," << y;

  // f leaves full screen, F11 goes back; sway keeps its own word for it.
  ASSERT_TRUE(sway.key("f"));
  EXPECT_TRUE(eventually(5, [&] { return sway.window("glimvex")->fullscreenMode == 0; }));
  ASSERT_TRUE(sway.key("F11"));
  EXPECT_TRUE(eventually(5, [&] { return sway.window("glimvex")->fullscreenMode == 1; }));
  ASSERT_TRUE(sway.key("q"));
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
  EXPECT_FALSE(sway.window("glimvex"));
}

TEST_F(WaylandWindow, TheWindowFollowsItsSizeAndEndsOnEscapeCtrlQAndSigterm) {
  for (const char* how : {"Escape", "ctrl+q", "SIGTERM"}) {
    SCOPED_TRACE(how);
    Running glimvex({"--camera", hosttest::photograph(), "--detail", "0"}, env());
    std::optional<SwayWindow> w = shown(glimvex);
    ASSERT_TRUE(w);
    // Tiled alone, the window fills the output inside sway's border: the
    // swarm is drawn at the size sway gave, not the 800x600 asked for.
    EXPECT_LT(w->width, 480);
    EXPECT_GT(w->width, 400);
    EXPECT_TRUE(eventually(10, [&] {
      const Picture screen = sway.screenshot();
      return hosttest::litPixelsIn(screen, w->x + w->width - 60, w->y + w->height - 60, 60, 60) > 60 * 60 / 20;
    })) << "the far corner of the window is not drawn";
    if (std::string(how) == "Escape") {
      ASSERT_TRUE(sway.key("Escape"));
    } else if (std::string(how) == "ctrl+q") {
      ASSERT_EQ(sway.tool({"wtype", "-s", "100", "-M", "ctrl", "q", "-m", "ctrl"}), 0);
    } else {
      kill(glimvex.pid(), SIGTERM);
    }
    EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
  }
}

// A still picture (no camera), so that the screen changes only by what the
// keys put on it.
TEST_F(WaylandWindow, SnapshotKeyHelpAndFrameRatesWorkAsOnX11) {
  const std::string pictures = dir.file("pictures");
  Running glimvex({"--camera", dir.file("no-such-camera.png"), "--fps"}, env({{"XDG_PICTURES_DIR", pictures}}));
  std::optional<SwayWindow> w = shown(glimvex);
  ASSERT_TRUE(w);
  auto windowPicture = [&] {
    w = sway.window("glimvex");  // where sway has it now
    const Picture screen = sway.screenshot();
    Picture p;
    p.width = w->width;
    p.height = w->height;
    for (int y = 0; y < w->height; ++y)
      for (int x = 0; x < w->width; ++x) {
        const unsigned char* c = screen.at(w->x + x, w->y + y);
        p.rgba.insert(p.rgba.end(), {c[0], c[1], c[2], 255});
      }
    return p;
  };
  // p: the frame as drawn, without the frame rates, named on standard error.
  ASSERT_TRUE(sway.key("p"));
  std::string shot;
  ASSERT_TRUE(eventually(10, [&] {
    if (!std::filesystem::exists(pictures)) return false;
    for (const auto& e : std::filesystem::directory_iterator(pictures)) shot = e.path().string();
    return !shot.empty();
  })) << glimvex.err();
  EXPECT_TRUE(eventually(5, [&] { return glimvex.err().find("snapshot saved to " + shot) != std::string::npos; }))
      << glimvex.err();
  const Picture saved = hosttest::loadPicture(shot);
  ASSERT_EQ(saved.width, w->width);
  ASSERT_EQ(saved.height, w->height);

  // Once the notice has gone, the screen is the snapshot except for the
  // frame rates in the bottom-left corner.
  std::string lastDifference;  // where the screen and the snapshot last differed outside the corner
  auto differsOnlyBottomLeft = [&](const Picture& screen, bool* rates) {
    bool inside = false;
    long outside = 0;
    std::string first;
    int left = saved.width, top = saved.height, right = -1, bottom = -1;
    for (int y = 0; y < saved.height; ++y)
      for (int x = 0; x < saved.width; ++x) {
        if (std::equal(saved.at(x, y), saved.at(x, y) + 3, screen.at(x, y))) continue;
        if (x < 200 && y > saved.height - 60) {
          inside = true;
          continue;
        }
        if (outside++ == 0) {
          const unsigned char *a = saved.at(x, y), *b = screen.at(x, y);
          first = std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + " shown as " +
                  std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]);
        }
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    *rates = inside;
    lastDifference = std::to_string(outside) + " pixels in " + std::to_string(left) + "," + std::to_string(top) +
                     " to " + std::to_string(right) + "," + std::to_string(bottom) + " (first: " + first + ")";
    return outside == 0;
  };
  bool rates = false;
  EXPECT_TRUE(eventually(10, [&] { return differsOnlyBottomLeft(windowPicture(), &rates); }))
      << "the snapshot's notice stays on the picture: " << lastDifference;
  EXPECT_TRUE(rates) << "no frame rates on the screen";

  // h, then F1: the keys on the picture for a while, in its top-left corner.
  for (const char* key : {"h", "F1"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(sway.key(key));
    EXPECT_TRUE(eventually(5, [&] {
      const Picture now = windowPicture();
      return hosttest::meanDifference(now, saved) > 0 && !differsOnlyBottomLeft(now, &rates);
    })) << glimvex.err();
    EXPECT_TRUE(eventually(15, [&] { return differsOnlyBottomLeft(windowPicture(), &rates); }))
        << "the keys stay on the picture: " << lastDifference;
  }
  ASSERT_TRUE(sway.key("q"));
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
}

// r records the window on Wayland as on X11: a WebM in the videos folder,
// named on standard error once it is complete.
TEST_F(WaylandWindow, TheRKeyRecordsTheWindowIntoTheVideosFolder) {
  const std::string videos = dir.file("videos");
  Running glimvex({"--camera", hosttest::photograph(), "--detail", "0"}, env({{"XDG_VIDEOS_DIR", videos}}));
  ASSERT_TRUE(shown(glimvex));
  ASSERT_TRUE(sway.key("r"));
  ASSERT_TRUE(eventually(10, [&] { return glimvex.err().find("recording the window into " + videos) != std::string::npos; }))
      << glimvex.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // some of the swarm's frames
  ASSERT_TRUE(sway.key("r"));
  const std::string saved = "glimvex: recording saved to ";
  ASSERT_TRUE(eventually(20, [&] { return glimvex.err().find(saved) != std::string::npos; })) << glimvex.err();
  const std::string path = hosttest::lineAfter(glimvex.err(), saved);
  EXPECT_EQ(path.rfind(videos + "/glimvex-", 0), 0u) << path;
  const std::string video = hosttest::readFile(path);
  ASSERT_GT(video.size(), 4u) << path;
  EXPECT_EQ(video.substr(0, 4), std::string("\x1a\x45\xdf\xa3")) << "not a Matroska/WebM file: " << path;
  EXPECT_EQ(hosttest::listFolder(videos).size(), 1u) << "a temporary file was left";
  ASSERT_TRUE(sway.key("q"));
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
}

TEST_F(WaylandWindow, TheSettingsAndTheCameraDialogAreNativeWaylandWindowsToo) {
  Running glimvex({"--camera", hosttest::photograph(), "--detail", "0"}, env());
  ASSERT_TRUE(shown(glimvex));
  auto titled = [&](const std::string& title) {
    for (const SwayWindow& w : sway.windows())
      if (w.title == title) return std::optional<SwayWindow>(w);
    return std::optional<SwayWindow>();
  };
  ASSERT_TRUE(sway.key("s"));
  ASSERT_TRUE(eventually(10, [&] { return titled("Glimvex Settings").has_value(); })) << glimvex.err();
  EXPECT_EQ(titled("Glimvex Settings")->shell, "xdg_shell");
  // The sheet has the keyboard now: Escape closes it like Cancel, and the
  // swarm's window takes the keys again.
  ASSERT_TRUE(sway.key("Escape"));
  ASSERT_TRUE(eventually(10, [&] { return !titled("Glimvex Settings"); })) << glimvex.err();
  ASSERT_TRUE(sway.command("[app_id=\"glimvex\" title=\"^Glimvex$\"] focus"));
  ASSERT_TRUE(sway.key("c"));
  ASSERT_TRUE(eventually(10, [&] { return titled("Camera Settings").has_value(); })) << glimvex.err();
  EXPECT_EQ(titled("Camera Settings")->shell, "xdg_shell");
  kill(glimvex.pid(), SIGTERM);
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
}

// The compositor shows nothing of a window on a workspace out of sight, and
// stops asking it for frames: the camera goes off until it is back.
TEST_F(WaylandWindow, AWindowOutOfSightTurnsTheCameraOffUntilItIsBack) {
  Running glimvex({"--camera", hosttest::photograph(), "--detail", "0"}, env());
  ASSERT_TRUE(shown(glimvex));
  ASSERT_TRUE(sway.command("workspace 2"));
  EXPECT_TRUE(eventually(10, [&] { return glimvex.err().find("the window is not shown, the camera is off") !=
                                          std::string::npos; }))
      << glimvex.err();
  ASSERT_TRUE(sway.command("workspace 1"));
  EXPECT_TRUE(eventually(10, [&] { return glimvex.err().find("the window is shown again") != std::string::npos; }))
      << glimvex.err();
  // Started afresh: the swarm fills the window again.
  EXPECT_TRUE(shown(glimvex));
  kill(glimvex.pid(), SIGTERM);
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
}

TEST_F(WaylandWindow, ACompositorThatGoesAwayEndsTheRunWithOneLine) {
  Running glimvex({"--camera", hosttest::photograph(), "--detail", "0"}, env());
  ASSERT_TRUE(shown(glimvex));
  sway.stop();
  EXPECT_TRUE(exitsWith(glimvex, 1)) << glimvex.err();
  EXPECT_NE(glimvex.err().find("glimvex: lost the connection to the Wayland compositor\n"), std::string::npos)
      << glimvex.err();
}

// Which display system a run goes to, where forcing the wrong one shows.
// Here only Wayland is there (no X server, Xwayland off).
TEST_F(WaylandWindow, TheBackendCanBeForcedAndAMissingOneIsAClearError) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--backend", "x11"}, {}, "glimvex: X window surface: cannot open X display (DISPLAY is not set)"},
      {{}, {{"GDK_BACKEND", "x11"}}, "glimvex: X window surface: cannot open X display"},
      {{}, {{"GDK_BACKEND", "x11,wayland"}}, "glimvex: X window surface: cannot open X display"},
      {{"--backend", "wayland"}, {{"WAYLAND_DISPLAY", "/nonexistent/wayland-9"}},
       "glimvex: Wayland: cannot connect to the Wayland compositor /nonexistent/wayland-9"},
      // Chosen for $WAYLAND_DISPLAY alone, with no X server to fall back to.
      {{}, {{"WAYLAND_DISPLAY", "/nonexistent/wayland-9"}},
       "glimvex: Wayland: cannot connect to the Wayland compositor /nonexistent/wayland-9"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--camera", "test"});
    std::map<std::string, std::string> extra = c.env;
    SCOPED_TRACE(c.says);
    const hosttest::Run r = hosttest::runGlimvex(args, env(extra), 20);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // GDK_BACKEND=wayland over a $DISPLAY: the window is sway's.
  Running glimvex({"--camera", "test", "--detail", "0"}, env({{"GDK_BACKEND", "wayland"}, {"DISPLAY", ":99"}}));
  EXPECT_TRUE(shown(glimvex));
  kill(glimvex.pid(), SIGTERM);
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
}

}  // namespace

namespace {

// --saver on two outputs of 480x360, side by side.
class WaylandSaver : public WaylandWindow {
 protected:
  WaylandSaver() : WaylandWindow(2) {}

  // Each output's picture is the swarm from the photograph.
  bool lit(const std::string& output) {
    const Picture p = sway.screenshot(output);
    return p.width == 480 && hosttest::litPixelsIn(p, 0, 0, 480, 360) > 480 * 360 / 4 &&
           hosttest::coloursIn(p, 0, 0, 480, 360) >= 32;
  }
};

TEST_F(WaylandSaver, BothOutputsAreLitEachByASwarmOfItsOwnAndAKeyEndsItWithinASecond) {
  Running saver({"--saver", "--camera", hosttest::photograph(), "--detail", "1", "--seed", "7"}, env());
  for (const char* output : {"HEADLESS-1", "HEADLESS-2"}) {
    SCOPED_TRACE(output);
    EXPECT_TRUE(eventually(30, [&] { return lit(output); })) << saver.err();
  }
  // Layer surfaces, not windows: nothing in sway's tree, nothing to tile.
  EXPECT_TRUE(sway.windows().empty());
  // Two views, two swarms (seeds 7 and 8), not one picture shown twice.
  EXPECT_GT(hosttest::meanDifference(sway.screenshot("HEADLESS-1"), sway.screenshot("HEADLESS-2")), 1.0);

  ASSERT_TRUE(sway.key("a"));
  const auto typed = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(saver.waitExit(10, &status)) << saver.err();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count(), 1.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << saver.err();
}

// A virtual pointer on the seat, moved and clicked by sway's own cursor
// commands: a nudge is not the user coming back, a real move or a click is.
TEST_F(WaylandSaver, APointerMovePastTheThresholdOrAButtonEndsItANudgeDoesNot) {
  ASSERT_TRUE(sway.addPointer(GLIMVEX_VIRTUAL_POINTER)) << "no pointer on sway's seat";
  for (const char* how : {"move", "button"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(sway.command("seat - cursor set 100 100"));
    Running saver({"--saver", "--camera", hosttest::photograph(), "--detail", "0"}, env());
    ASSERT_TRUE(eventually(30, [&] { return lit("HEADLESS-1"); })) << saver.err();
    // The pointer comes to rest over the saver, then is nudged.
    ASSERT_TRUE(sway.command("seat - cursor move 1 0"));
    ASSERT_TRUE(sway.command("seat - cursor move 3 2"));
    int status = 0;
    EXPECT_FALSE(saver.waitExit(0.5, &status)) << "a nudge ended it: " << saver.err();
    if (std::string(how) == "move") {
      ASSERT_TRUE(sway.command("seat - cursor move 40 0"));
    } else {
      ASSERT_TRUE(sway.command("seat - cursor press button1"));
      ASSERT_TRUE(sway.command("seat - cursor release button1"));
    }
    ASSERT_TRUE(saver.waitExit(5, &status)) << saver.err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << saver.err();
  }
}

TEST_F(WaylandSaver, AnOutputThatComesIsCoveredAndSigtermEndsItAtOnce) {
  Running saver({"--saver", "--camera", hosttest::photograph(), "--detail", "0"}, env());
  ASSERT_TRUE(eventually(30, [&] { return lit("HEADLESS-1") && lit("HEADLESS-2"); })) << saver.err();
  // A third output: covered too.
  ASSERT_TRUE(sway.command("create_output"));
  ASSERT_TRUE(sway.command("output HEADLESS-3 resolution 480x360 position 960 0"));
  EXPECT_TRUE(eventually(30, [&] { return lit("HEADLESS-3"); })) << saver.err();
  // sway 1.7 cannot take a headless output away (disabling one fails to
  // commit, and "unplug" came later), so the leaving half is not tried here.

  // SIGTERM, as an idle daemon sends it when the user is back: at once.
  const auto t0 = std::chrono::steady_clock::now();
  kill(saver.pid(), SIGTERM);
  int status = 0;
  ASSERT_TRUE(saver.waitExit(10, &status)) << saver.err();
  // Milliseconds in practice; the bound leaves room for a busy machine.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << saver.err();
}

}  // namespace

namespace {

// weston: xdg-shell without the layer shell, as on desktops (GNOME Shell
// among them) that have no layer shell either.
TEST(WaylandWeston, TheWindowRunsWhereThereIsNoLayerShellAndTheSaverSaysWhyItCannot) {
  hosttest::TempDir dir;
  const std::string runtime = dir.file("runtime");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string socket = runtime + "/wayland-weston";
  const std::string command = "XDG_RUNTIME_DIR='" + runtime + "' exec weston --backend=headless-backend.so " +
                              "--use-pixman --idle-time=0 --socket=wayland-weston >'" + dir.file("weston.log") +
                              "' 2>&1";
  if (std::system("command -v weston >/dev/null") != 0) GTEST_SKIP() << "weston is not installed";
  const pid_t weston = fork();
  if (weston == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(weston, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{weston};
  ASSERT_TRUE(eventually(15, [&] { return std::filesystem::exists(socket); }))
      << hosttest::readFile(dir.file("weston.log"));
  const auto env = hosttest::environmentFor(dir, false, {{"WAYLAND_DISPLAY", socket}});

  // Also with an X server named beside it (Xwayland, as under GNOME): no
  // falling back to X11 windows, which would cover nothing of the desktop.
  for (const char* x11 : {"", ":99"}) {
    SCOPED_TRACE(std::string("DISPLAY=") + x11);
    auto withX = hosttest::environmentFor(dir, false, {{"WAYLAND_DISPLAY", socket}, {"DISPLAY", x11}});
    const hosttest::Run saver = hosttest::runGlimvex({"--saver", "--camera", "test"}, withX, 20);
    EXPECT_EQ(saver.exitStatus, 1) << saver.err;
    EXPECT_NE(saver.err.find("glimvex: Wayland: the compositor offers no layer shell (zwlr_layer_shell_v1), which "
                             "--saver needs"),
              std::string::npos)
        << saver.err;
    EXPECT_NE(saver.err.find("glimvex --fullscreen is the way"), std::string::npos) << saver.err;
    EXPECT_EQ(saver.err.find("X11"), std::string::npos) << saver.err;
  }

  Running glimvex({"--camera", "test", "--detail", "0"}, env);
  ASSERT_TRUE(eventually(20, [&] { return glimvex.err().find("Pixels per Bug") != std::string::npos; }))
      << glimvex.err();
  int status = 0;
  EXPECT_FALSE(glimvex.waitExit(1, &status)) << glimvex.err();
  kill(glimvex.pid(), SIGTERM);
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();
}

}  // namespace

namespace {

// A session whose $WAYLAND_DISPLAY names a compositor that is gone, with an X
// server beside it: the window goes to X11, and says why.
TEST(WaylandFallback, AnUnreachableCompositorGivesWayToTheXServerUnlessWaylandWasForced) {
  hosttest::TempDir dir;
  hosttest::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const std::map<std::string, std::string> session = {{"WAYLAND_DISPLAY", dir.file("wayland-gone")},
                                                      {"DISPLAY", xvfb.display()}};
  Running glimvex({"--camera", "test", "--detail", "0"}, hosttest::environmentFor(dir, false, session));
  EXPECT_TRUE(eventually(20, [&] {
    return glimvex.err().find("glimvex: Wayland: cannot connect to the Wayland compositor " + dir.file("wayland-gone") +
                              "; using X11 (" + xvfb.display() + ") instead") != std::string::npos &&
           glimvex.err().find("Pixels per Bug") != std::string::npos;
  })) << glimvex.err();
  kill(glimvex.pid(), SIGTERM);
  EXPECT_TRUE(exitsWith(glimvex, 0)) << glimvex.err();

  auto forced = session;
  forced["GDK_BACKEND"] = "wayland";
  const hosttest::Run r = hosttest::runGlimvex({"--camera", "test"}, hosttest::environmentFor(dir, false, forced), 20);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(r.err.find("using X11"), std::string::npos) << r.err;
}

}  // namespace
