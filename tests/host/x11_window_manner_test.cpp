// Our own window as a window manager and a desktop see it: whose it is and
// its icon, -geometry's corners, full screen on and off under a real window
// manager (evilwm) and without one, the keys desktop users try, and which
// client messages close it.
// gtest first (through x11_support.h): Xlib's macros (None, Bool) would break its headers.
#include "x11_support.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "support.h"

using hosttest::Running;

namespace {

class WindowManners : public hosttest::X11Test {
 protected:
  WindowManners() : X11Test(std::chrono::milliseconds(20)) {}

  std::vector<std::string> env(std::map<std::string, std::string> extra = {}) {
    return hosttest::environmentFor(dir, /*keepDisplay=*/true, extra);
  }

  std::vector<long> cardinals(Window win, const char* property) {
    std::vector<long> out;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, win, XInternAtom(display, property, False), 0, 1 << 20, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data) == Success && data) {
      if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
      XFree(data);
    }
    return out;
  }

  bool hasState(Window win, const char* state) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, win, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &items, &after, &data) == Success && data) {
      for (unsigned long i = 0; i < items; ++i)
        found = found || reinterpret_cast<Atom*>(data)[i] == XInternAtom(display, state, False);
      XFree(data);
    }
    return found;
  }

  // Where the window is on the screen, and its size.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box box(Window win) {
    XWindowAttributes a{};
    Box b;
    if (!XGetWindowAttributes(display, win, &a)) return b;
    Window child = 0;
    XTranslateCoordinates(display, win, DefaultRootWindow(display), 0, 0, &b.x, &b.y, &child);
    b.width = a.width;
    b.height = a.height;
    return b;
  }
  // What xprop says of one property of a window (its whole output line).
  static std::string xprop(Window win, const char* property) {
    const std::string command = "xprop -id " + std::to_string(win) + " " + property + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      std::array<char, 512> buf{};
      while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
      pclose(p);
    }
    return out;
  }

  int screenWidth() { return DisplayWidth(display, DefaultScreen(display)); }
  int screenHeight() { return DisplayHeight(display, DefaultScreen(display)); }

  bool quits(Running& glimvex, Window win, KeySym key, unsigned state = 0) {
    pressKey(win, key, state);
    int status = 0;
    return glimvex.waitExit(10, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  hosttest::TempDir dir;
};

TEST_F(WindowManners, TheWindowSaysWhoseItIsAndCarriesTheProgramsIcon) {
  Running glimvex({"--camera", "test", "--size", "320x200"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  EXPECT_EQ(cardinals(win, "_NET_WM_PID"), std::vector<long>{glimvex.pid()});
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(display, win, &hint));
  EXPECT_STREQ(hint.res_name, "glimvex");
  EXPECT_STREQ(hint.res_class, "Glimvex");
  XFree(hint.res_name);
  XFree(hint.res_class);
  XTextProperty machine{};
  EXPECT_TRUE(XGetWMClientMachine(display, win, &machine));  // _NET_WM_PID means nothing without it
  if (machine.value) XFree(machine.value);

  // _NET_WM_ICON: width, height and that many ARGB pixels, per size.
  const std::vector<long> icon = cardinals(win, "_NET_WM_ICON");
  std::vector<long> sizes;
  for (size_t at = 0; at + 2 <= icon.size();) {
    const long w = icon[at], h = icon[at + 1];
    ASSERT_GT(w, 0);
    ASSERT_LE(at + 2 + static_cast<size_t>(w * h), icon.size());
    sizes.push_back(w);
    EXPECT_EQ(w, h);
    long opaque = 0, coloured = 0;
    for (long i = 0; i < w * h; ++i) {
      const unsigned long p = static_cast<unsigned long>(icon[at + 2 + static_cast<size_t>(i)]);
      opaque += ((p >> 24) & 0xFF) == 0xFF;  // Xlib hands format-32 data over as long
      coloured += (p & 0xFFFFFF) != 0;
    }
    // The dark tile with its mosaic of tinted bugs.
    EXPECT_GT(opaque, w * h / 2) << w;
    EXPECT_GT(coloured, w * h / 4) << w;
    at += 2 + static_cast<size_t>(w * h);
  }
  EXPECT_EQ(sizes, (std::vector<long>{16, 24, 32, 48, 64, 128}));
  EXPECT_TRUE(quits(glimvex, win, XK_q));
}

// What the window manager reads to manage the window: the protocols it may
// use (close and ping), the keyboard taken on focus and an icon in the old
// hints too; a ping comes back to the root window as the protocol says, and
// does not close the window.
TEST_F(WindowManners, TheWindowOffersPingAndInputAndAnswersAPing) {
  Running glimvex({"--camera", "test", "--size", "320x200"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  const std::string protocols = xprop(win, "WM_PROTOCOLS");
  EXPECT_NE(protocols.find("WM_DELETE_WINDOW"), std::string::npos) << protocols;
  EXPECT_NE(protocols.find("_NET_WM_PING"), std::string::npos) << protocols;
  const std::string hints = xprop(win, "WM_HINTS");
  EXPECT_NE(hints.find("Client accepts input or input focus: True"), std::string::npos) << hints;
  EXPECT_NE(hints.find("bitmap id # to use for icon:"), std::string::npos) << hints;
  EXPECT_NE(hints.find("bitmap id # of mask for icon:"), std::string::npos) << hints;

  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  for (long stamp : {1234L, 98765L}) {
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = win;
    ping.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = stamp;
    ping.xclient.data.l[2] = static_cast<long>(win);
    XSendEvent(display, win, False, NoEventMask, &ping);
    XFlush(display);
    bool answered = false;
    EXPECT_TRUE(eventually(5, [&] {
      XEvent e;
      while (XCheckTypedWindowEvent(display, root, ClientMessage, &e)) {
        answered = answered || (e.xclient.window == root && e.xclient.data.l[1] == stamp &&
                                static_cast<Window>(e.xclient.data.l[2]) == win &&
                                static_cast<Atom>(e.xclient.data.l[0]) == XInternAtom(display, "_NET_WM_PING", False));
      }
      return answered;
    })) << "ping " << stamp << " unanswered\n" << glimvex.err();
  }
  XSelectInput(display, root, NoEventMask);
  int status = 0;
  EXPECT_FALSE(glimvex.waitExit(0, &status)) << "a ping closed the window";
  EXPECT_TRUE(quits(glimvex, win, XK_q));
}

// The settings window and the camera dialog opened from the swarm's window
// say whose they are; the dialog opened over the settings window is the
// settings window's.
TEST_F(WindowManners, WindowsOpenedFromTheSwarmsWindowAreItsTransients) {
  Running glimvex({"--camera", "test", "--size", "320x200"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(15, [&] { return lit(win, 320, 200) > 100; })) << glimvex.err();
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(win));
  const Window root = DefaultRootWindow(display);

  pressKey(win, XK_c);
  Window dialog = 0;
  ASSERT_TRUE(eventually(10, [&] { return (dialog = findByTitle(root, "Camera Settings")) != 0; })) << glimvex.err();
  std::string said;
  EXPECT_TRUE(eventually(5, [&] { return (said = xprop(dialog, "WM_TRANSIENT_FOR")).find(id) != std::string::npos; }))
      << said << " (the window is " << id << ")";

  pressKey(win, XK_s);
  Window sheet = 0;
  ASSERT_TRUE(eventually(10, [&] { return (sheet = findByTitle(root, "Glimvex Settings")) != 0; })) << glimvex.err();
  EXPECT_TRUE(eventually(5, [&] { return (said = xprop(sheet, "WM_TRANSIENT_FOR")).find(id) != std::string::npos; }))
      << said << " (the window is " << id << ")";
  EXPECT_TRUE(quits(glimvex, win, XK_q));
}

// -geometry with offsets from the far edges, the way X programs honour it:
// the window's gravity in its size hints, so that a window manager keeps the
// whole window, frame and all, on the screen.
TEST_F(WindowManners, NegativeOffsetsPutTheWholeWindowInTheFarCorner) {
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "no window manager");
    std::unique_ptr<hosttest::WindowManager> wm;
    if (managed) {
      wm = std::make_unique<hosttest::WindowManager>(display);
      ASSERT_TRUE(wm->running()) << wm->why();
    }
    Running glimvex({"--camera", "test", "-geometry", "320x180-0-0"}, env());
    Window win = 0;
    ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, win, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PWinGravity);
    EXPECT_EQ(hints.win_gravity, SouthEastGravity);
    EXPECT_TRUE(hints.flags & USPosition);
    // Right and bottom edges at the screen's, less the frame a manager adds.
    Box b;
    EXPECT_TRUE(eventually(5, [&] {
      b = box(win);
      return b.width == 320 && b.height == 180 && b.x + b.width <= screenWidth() &&
             b.y + b.height <= screenHeight() && b.x + b.width >= screenWidth() - (managed ? 8 : 0) &&
             b.y + b.height >= screenHeight() - (managed ? 8 : 0);
    })) << b.x << "," << b.y << " " << b.width << "x" << b.height << " on " << screenWidth() << "x" << screenHeight();
    EXPECT_TRUE(quits(glimvex, win, XK_q));
  }
}

// f (and F11) under a real window manager: full screen on through
// _NET_WM_STATE, and off again, back to the window's size.
TEST_F(WindowManners, FullScreenGoesOnAndOffUnderAWindowManager) {
  hosttest::WindowManager wm(display);
  ASSERT_TRUE(wm.running()) << wm.why();
  Running glimvex({"--camera", "test", "--size", "320x200"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  for (KeySym key : {XK_f, XK_F11}) {
    SCOPED_TRACE(XKeysymToString(key));
    pressKey(win, key);
    EXPECT_TRUE(eventually(5, [&] {
      const Box b = box(win);
      return hasState(win, "_NET_WM_STATE_FULLSCREEN") && b.width == screenWidth() && b.height == screenHeight();
    })) << glimvex.err();
    pressKey(win, key);
    EXPECT_TRUE(eventually(5, [&] {
      const Box b = box(win);
      return !hasState(win, "_NET_WM_STATE_FULLSCREEN") && b.width == 320 && b.height == 200;
    })) << glimvex.err();
  }
  // Started full screen, the first f leaves it.
  EXPECT_TRUE(quits(glimvex, win, XK_q, ControlMask));
  Running full({"--camera", "test", "--size", "320x200", "--fullscreen"}, env());
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << full.err();
  EXPECT_TRUE(eventually(5, [&] { return hasState(win, "_NET_WM_STATE_FULLSCREEN"); })) << full.err();
  pressKey(win, XK_f);
  EXPECT_TRUE(eventually(5, [&] { return !hasState(win, "_NET_WM_STATE_FULLSCREEN") && box(win).width == 320; }));
  EXPECT_TRUE(quits(full, win, XK_Escape));
}

TEST_F(WindowManners, WithoutAWindowManagerFullScreenCoversTheScreenAndCtrlQQuits) {
  Running glimvex({"--camera", "test", "-geometry", "320x200+30+40"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  pressKey(win, XK_F11);
  EXPECT_TRUE(eventually(5, [&] {
    const Box b = box(win);
    return b.x == 0 && b.y == 0 && b.width == screenWidth() && b.height == screenHeight();
  }));
  pressKey(win, XK_f);
  EXPECT_TRUE(eventually(5, [&] {
    const Box b = box(win);
    return b.x == 30 && b.y == 40 && b.width == 320 && b.height == 200;
  }));
  EXPECT_TRUE(quits(glimvex, win, XK_q, ControlMask));
}

// Only the window manager's close request (WM_PROTOCOLS) closes the window;
// another message that carries WM_DELETE_WINDOW in its first word does not.
TEST_F(WindowManners, OnlyAWmProtocolsMessageClosesTheWindow) {
  const std::string pictures = dir.file("pictures");
  Running glimvex({"--camera", "test", "--size", "160x120"}, env({{"XDG_PICTURES_DIR", pictures}}));
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  // The swarm runs: the module is there to take the p key.
  ASSERT_TRUE(eventually(15, [&] { return lit(win, 160, 120) > 100; })) << glimvex.err();
  sendClientMessage(win, "_GLIMVEX_SOMETHING_ELSE", "WM_DELETE_WINDOW");
  // An event after it that leaves a trace: the p key's snapshot. Once that is
  // there, the message before it has been handled.
  pressKey(win, XK_p);
  ASSERT_TRUE(eventually(10, [&] {
    return std::filesystem::exists(pictures) && !std::filesystem::is_empty(pictures);
  })) << glimvex.err();
  int status = 0;
  EXPECT_FALSE(glimvex.waitExit(0, &status)) << "ended on a message that was no close request";
  sendWmDelete(win);
  ASSERT_TRUE(glimvex.waitExit(10, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The settings window's X window destroyed from outside (xdotool windowclose):
// --configure ends as on Cancel, storing nothing, and GTK has nothing to
// complain about; in the swarm's window the settings just close and s opens
// them again, and so does the camera settings dialog with c.
TEST_F(WindowManners, ASettingsWindowDestroyedFromOutsideEndsLikeCancel) {
  const std::string file = dir.file("config/glimvex/org.glimvex.GlimvexSaver.conf");
  Running configure({"--configure"}, env());
  Window sheet = 0;
  ASSERT_TRUE(eventually(10, [&] { return (sheet = findByTitle(DefaultRootWindow(display), "Glimvex Settings")) != 0; }))
      << configure.err();
  XDestroyWindow(display, sheet);
  XFlush(display);
  int status = 0;
  ASSERT_TRUE(configure.waitExit(10, &status)) << configure.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(configure.err().find("CRITICAL"), std::string::npos) << configure.err();
  EXPECT_EQ(configure.err().find("WARNING"), std::string::npos) << configure.err();
  EXPECT_FALSE(hosttest::fileExists(file));

  Running glimvex({"--camera", "test", "--size", "160x120"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(15, [&] { return lit(win, 160, 120) > 100; })) << glimvex.err();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "shown again");
    pressKey(win, XK_s);
    ASSERT_TRUE(
        eventually(10, [&] { return (sheet = findByTitle(DefaultRootWindow(display), "Glimvex Settings")) != 0; }))
        << glimvex.err();
    XDestroyWindow(display, sheet);
    XFlush(display);
    // Noticed on the settings window's own connection, which the s key does not share.
    const std::string closed = "Glimvex Settings: its window was destroyed from outside, and it is closed";
    EXPECT_TRUE(eventually(5, [&] {
      const std::string err = glimvex.err();
      size_t n = 0;
      for (size_t at = err.find(closed); at != std::string::npos; at = err.find(closed, at + 1)) ++n;
      return n == static_cast<size_t>(round) + 1;
    })) << glimvex.err();
  }
  // The camera settings dialog (c) likewise.
  const std::string closed = "Camera Settings: its window was destroyed from outside, and it is closed";
  for (size_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "camera settings" : "camera settings again");
    pressKey(win, XK_c);
    Window dialog = 0;
    ASSERT_TRUE(eventually(10, [&] { return (dialog = findByTitle(DefaultRootWindow(display), "Camera Settings")) != 0; }))
        << glimvex.err();
    XDestroyWindow(display, dialog);
    XFlush(display);
    EXPECT_TRUE(eventually(5, [&] {
      const std::string err = glimvex.err();
      size_t n = 0;
      for (size_t at = err.find(closed); at != std::string::npos; at = err.find(closed, at + 1)) ++n;
      return n == round + 1;
    })) << glimvex.err();
  }
  EXPECT_FALSE(glimvex.waitExit(0, &status)) << glimvex.err();
  EXPECT_TRUE(quits(glimvex, win, XK_q));
  EXPECT_EQ(glimvex.err().find("CRITICAL"), std::string::npos) << glimvex.err();
  EXPECT_EQ(glimvex.err().find("WARNING"), std::string::npos) << glimvex.err();
  EXPECT_FALSE(hosttest::fileExists(file));
}

// p: the snapshot is the picture without the frame rates or any notice on
// it, while the window shows a notice of where it went for about two seconds.
// The no-camera picture stands still, so every snapshot of it is the same.
TEST_F(WindowManners, SnapshotsLeaveTheOverlaysOutAndANoticeSaysWhereTheyWent) {
  const std::string pictures = dir.file("pictures");
  auto shots = [&] {
    std::vector<std::string> names;
    if (std::filesystem::exists(pictures))
      for (const auto& e : std::filesystem::directory_iterator(pictures))
        if (e.path().extension() == ".png") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (bool fps : {false, true}) {
    SCOPED_TRACE(fps ? "--fps" : "no --fps");
    std::vector<std::string> args = {"--camera", dir.file("no-such-camera.png"), "--size", "320x240"};
    if (fps) args.push_back("--fps");
    Running glimvex(args, env({{"XDG_PICTURES_DIR", pictures}}));
    Window win = 0;
    ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
    ASSERT_TRUE(eventually(10, [&] { return lit(win, 320, 240) > 320 * 240 / 2; })) << glimvex.err();
    const size_t before = shots().size();
    pressKey(win, XK_p);
    ASSERT_TRUE(eventually(10, [&] { return shots().size() == before + 1; })) << glimvex.err();
    const hosttest::Picture shot = hosttest::loadPicture(shots().back());
    ASSERT_EQ(shot.width, 320);
    // The notice is on the window and names the file; the file has none of it.
    EXPECT_NE(glimvex.err().find("snapshot saved to " + shots().back()), std::string::npos) << glimvex.err();
    EXPECT_TRUE(eventually(5, [&] { return grab(win, 320, 240).rgba != shot.rgba; })) << "no notice on the window";
    // The snapshot's white flash is over long before the notice (2 s), on
    // the still no-camera picture too, which draws only when it must.
    auto brightness = [](const hosttest::Picture& p) {
      double sum = 0;
      for (size_t i = 0; i < p.rgba.size(); i += 4) sum += p.rgba[i] + p.rgba[i + 1] + p.rgba[i + 2];
      return sum / static_cast<double>(p.rgba.size() / 4 * 3);
    };
    const double shotBrightness = brightness(shot);
    EXPECT_TRUE(eventually(1.5, [&] { return brightness(grab(win, 320, 240)) < shotBrightness + 20; }))
        << "the flash stays on the picture";
    // A second one while the notice shows: the same picture.
    pressKey(win, XK_p);
    ASSERT_TRUE(eventually(10, [&] { return shots().size() == before + 2; })) << glimvex.err();
    EXPECT_EQ(hosttest::loadPicture(shots().back()).rgba, shot.rgba);
    if (!fps) {
      // The notice goes after its time, and then the window is the snapshot.
      EXPECT_TRUE(eventually(10, [&] { return grab(win, 320, 240).rgba == shot.rgba; }));
    }
    EXPECT_TRUE(quits(glimvex, win, XK_q));
  }
  // With and without --fps, the same pictures.
  const std::vector<std::string> all = shots();
  ASSERT_EQ(all.size(), 4u);
  for (const std::string& name : all) EXPECT_EQ(hosttest::loadPicture(name).rgba, hosttest::loadPicture(all[0]).rgba) << name;
}

// h, ? and F1 show the keys on the picture for a few seconds. Real time: the
// program's own clock ends the notice (5 s), so the test waits that long.
TEST_F(WindowManners, TheHelpKeysShowTheKeysOnThePictureForAWhile) {
  Running glimvex({"--camera", dir.file("no-such-camera.png"), "--size", "320x240"}, env());
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(10, [&] { return lit(win, 320, 240) > 320 * 240 / 2; })) << glimvex.err();
  auto topLeft = [&] {
    XImage* img = XGetImage(display, win, 0, 0, 200, 80, AllPlanes, ZPixmap);
    XSync(display, False);
    std::vector<unsigned long> px;
    if (!img) return px;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 200; ++x) px.push_back(XGetPixel(img, x, y));
    XDestroyImage(img);
    return px;
  };
  const std::vector<unsigned long> plain = topLeft();
  for (auto [key, state] : {std::pair<KeySym, unsigned>{XK_h, 0}, {XK_slash, ShiftMask}, {XK_F1, 0}}) {
    SCOPED_TRACE(XKeysymToString(key));
    pressKey(win, key, state);
    EXPECT_TRUE(eventually(5, [&] { return topLeft() != plain; })) << glimvex.err();
    EXPECT_TRUE(eventually(15, [&] { return topLeft() == plain; })) << "the keys stay on the picture";
  }
  EXPECT_TRUE(quits(glimvex, win, XK_q));
}

// The r key records the window into the videos folder: a WebM that plays,
// of the window's size, with nothing of ours on it; the name is the
// moment's, and a file already at that name (or at the next ones) stays as
// it was; no temporary file is left behind.
TEST_F(WindowManners, TheRKeyRecordsAWebMIntoTheVideosFolderBesideWhatIsThere) {
  const std::string videos = dir.file("videos");
  ASSERT_EQ(mkdir(videos.c_str(), 0700), 0);
  // Whatever the second the recording starts in (within the next minute),
  // its plain name is taken.
  std::vector<std::string> taken;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t < now + 60; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "glimvex-%Y-%m-%d-%H%M%S.webm", &local);
    taken.push_back(videos + "/" + name);
    std::FILE* f = std::fopen(taken.back().c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("keep", f);
    std::fclose(f);
  }
  Running glimvex({"--camera", "test", "--size", "320x200"}, env({{"XDG_VIDEOS_DIR", videos}}));
  Window win = 0;
  ASSERT_TRUE(eventually(10, [&] { return (win = glimvexWindow()) != 0; })) << glimvex.err();
  ASSERT_TRUE(eventually(15, [&] { return lit(win, 320, 200) > 100; })) << glimvex.err();
  pressKey(win, XK_r);
  ASSERT_TRUE(eventually(10, [&] { return glimvex.err().find("recording the window into " + videos) != std::string::npos; }))
      << glimvex.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  pressKey(win, XK_r);
  const std::string saved = "glimvex: recording saved to ";
  ASSERT_TRUE(eventually(20, [&] { return glimvex.err().find(saved) != std::string::npos; })) << glimvex.err();
  const std::string path = hosttest::lineAfter(glimvex.err(), saved);
  EXPECT_EQ(path.rfind(videos + "/glimvex-", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 7), "-2.webm") << "the plain name is taken: " << path;
  for (const std::string& t : taken) EXPECT_EQ(hosttest::readFile(t), "keep") << t << " was replaced";
  EXPECT_EQ(hosttest::listFolder(videos).size(), taken.size() + 1) << "a temporary file was left";

  gst_init(nullptr, nullptr);
  GstElement* pipe = gst_parse_launch(
      "filesrc name=src ! matroskademux ! vp8dec ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false",
      nullptr);
  ASSERT_TRUE(pipe);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  int frames = 0, width = 0, height = 0;
  long lit = 0;
  while (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(s), 0);
    gst_structure_get_int(caps, "width", &width);
    gst_structure_get_int(caps, "height", &height);
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(s), &map, GST_MAP_READ)) {
      for (gsize i = 0; i < map.size; i += 4) lit += map.data[i] > 60 || map.data[i + 1] > 60 || map.data[i + 2] > 60;
      gst_buffer_unmap(gst_sample_get_buffer(s), &map);
    }
    ++frames;
    gst_sample_unref(s);
  }
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  EXPECT_GT(frames, 0);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);
  EXPECT_GT(lit, 0) << "the swarm is not in the video";
  EXPECT_TRUE(quits(glimvex, win, XK_q));
}

}  // namespace
