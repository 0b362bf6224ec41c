// glimvex --saver on X11, the real program on a private Xvfb of the test's
// own (two screens joined by Xinerama, or one wide screen with two RandR
// monitors): every monitor lit by the swarm from a photograph, monitors that
// come and go, and the end on a key, a button, the pointer past its
// threshold, or SIGTERM.
#include "x11_support.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using hosttest::Picture;
using hosttest::PrivateXvfb;
using hosttest::Running;
using Clock = std::chrono::steady_clock;

struct Area {
  int x, y, width, height;
  bool operator==(const Area&) const = default;
};

// The share of an Xvfb screen's framebuffer (an XWD file under -fbdir) that
// is lit, sampled every 4th pixel of every 4th row.
double litShare(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 100) return -1;
  auto word = [&](int i) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data()) + 4 * i;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  const uint32_t header = word(0), width = word(4), height = word(5), bitsPerPixel = word(11),
                 bytesPerLine = word(12), colours = word(19);
  if (bitsPerPixel != 32) return -1;
  const size_t pixels = header + colours * 12;
  long lit = 0, all = 0;
  for (uint32_t y = 0; y < height; y += 4)
    for (uint32_t x = 0; x < width; x += 4) {
      const size_t at = pixels + y * bytesPerLine + x * 4;
      if (at + 3 > d.size()) return -1;
      ++all;
      const auto* px = reinterpret_cast<const unsigned char*>(d.data() + at);
      lit += std::max({px[0], px[1], px[2]}) > 40;
    }
  return all ? double(lit) / all : -1;
}

class SaverX11 : public hosttest::X11Test {
 protected:
  SaverX11() : X11Test(std::chrono::milliseconds(50)) {}
  void SetUp() override {}  // the server comes with each test's shape
  void TearDown() override {
    saver_.reset();
    if (display) X11Test::TearDown();
    display = nullptr;
    xvfb_.reset();
  }

  void startServer(const std::vector<std::string>& screens, const std::vector<std::string>& extra = {}) {
    xvfb_ = std::make_unique<PrivateXvfb>(screens, extra);
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    X11Test::SetUp();
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the server has no XTEST";
  }

  void startSaver(std::vector<std::string> args = {}) {
    mkdir(dir.file("run").c_str(), 0700);
    const std::vector<std::string> base = {"--saver", "--camera", hosttest::photograph(), "--detail", "1", "--seed", "3"};
    args.insert(args.begin(), base.begin(), base.end());
    saver_ = std::make_unique<Running>(args, hosttest::environmentFor(dir, true, {{"XDG_RUNTIME_DIR", dir.file("run")}}));
  }

  // The saver's windows: mapped override-redirect top levels titled "Glimvex".
  std::vector<std::pair<Window, Area>> saverWindows() {
    std::vector<std::pair<Window, Area>> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      char* name = nullptr;
      if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable || !a.override_redirect)
        continue;
      if (XFetchName(display, children[i], &name) && name) {
        if (std::string(name) == "Glimvex") found.push_back({children[i], {a.x, a.y, a.width, a.height}});
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // True while another client (the saver) holds the keyboard.
  bool keyboardHeldElsewhere() {
    const int got = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (got == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    return got == AlreadyGrabbed;
  }

  void waitForTheSaver(size_t windows) {
    ASSERT_TRUE(eventually(20, [&] { return saverWindows().size() == windows; }))
        << saverWindows().size() << " windows; " << saver_->err();
    ASSERT_TRUE(eventually(10, [&] { return keyboardHeldElsewhere(); })) << "no grab; " << saver_->err();
  }

  void key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
  }
  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
  }
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // The saver's exit status, once it has ended within `seconds`; -1 if it runs on.
  int exitWithin(double seconds) {
    int status = 0;
    if (!saver_->waitExit(seconds, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  hosttest::TempDir dir;
  std::unique_ptr<PrivateXvfb> xvfb_;
  std::unique_ptr<Running> saver_;
};

TEST_F(SaverX11, BothScreensOfAXineramaServerAreLitAndAKeyEndsIt) {
  startServer({"640x480x24", "640x480x24"}, {"+xinerama", "-fbdir", dir.path()});
  startSaver();
  // Xvfb puts both of its screens at 0,0: two heads of one place, which one
  // window covers, and the server draws it on both screens.
  waitForTheSaver(1);
  EXPECT_EQ(saverWindows().front().second, (Area{0, 0, 640, 480}));
  for (const char* screen : {"Xvfb_screen0", "Xvfb_screen1"}) {
    SCOPED_TRACE(screen);
    EXPECT_TRUE(eventually(30, [&] { return litShare(dir.file(screen)) > 0.1; }))
        << litShare(dir.file(screen)) << "; " << saver_->err();
  }
  key(XK_a);
  EXPECT_EQ(exitWithin(5), 0) << saver_->err();
  EXPECT_TRUE(saverWindows().empty());
}

// Two RandR monitors on Xvfb's one output, as a desktop with two screens has.
constexpr Area kHalves[2] = {{0, 0, 640, 480}, {640, 0, 640, 480}};

class TwoMonitors : public SaverX11 {
 protected:
  void setMonitor(int i) {
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    ASSERT_TRUE(resources && resources->noutput > 0);
    XRRMonitorInfo* m = XRRAllocateMonitor(display, i == 0 ? 1 : 0);
    m->name = XInternAtom(display, i == 0 ? "LEFT" : "RIGHT", False);
    m->x = kHalves[i].x;
    m->y = kHalves[i].y;
    m->width = kHalves[i].width;
    m->height = kHalves[i].height;
    m->mwidth = 170;
    m->mheight = 127;
    if (i == 0) m->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display, DefaultRootWindow(display), m);
    XRRFreeMonitors(m);
    XRRFreeScreenResources(resources);
    XSync(display, False);
  }
  // Xvfb says nothing when monitors are set, unlike a server whose outputs
  // are plugged in: a change of the primary output sends the same notices.
  void announce() {
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    XRRSetOutputPrimary(display, DefaultRootWindow(display), resources->outputs[0]);
    XRRSetOutputPrimary(display, DefaultRootWindow(display), 0);
    XRRFreeScreenResources(resources);
    XSync(display, False);
  }
};

TEST_F(TwoMonitors, EachGetsAWindowAndASwarmOfItsOwnAndOneThatComesAndGoesIsFollowed) {
  startServer({"1280x480x24"});
  setMonitor(0);
  setMonitor(1);
  const Area* halves = kHalves;
  startSaver();
  waitForTheSaver(2);
  std::vector<Area> areas;
  for (const auto& [w, area] : saverWindows()) areas.push_back(area);
  EXPECT_TRUE((areas == std::vector<Area>{halves[0], halves[1]} || areas == std::vector<Area>{halves[1], halves[0]}));
  for (const auto& [w, area] : saverWindows()) {
    const Window win = w;
    EXPECT_TRUE(eventually(30, [&] { return lit(win, 640, 480) > 640 * 480 / 10; })) << saver_->err();
  }
  // Seeds 3 and 4: two swarms, not one picture twice.
  const auto windows = saverWindows();
  const Picture a = grab(windows[0].first, 640, 480), b = grab(windows[1].first, 640, 480);
  EXPECT_GT(hosttest::meanDifference(a, b), 1.0);

  // The right one is unplugged: its window goes, the left one stays.
  XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, "RIGHT", False));
  announce();
  ASSERT_TRUE(eventually(10, [&] { return saverWindows().size() == 1; })) << saver_->err();
  EXPECT_EQ(saverWindows().front().second, halves[0]);
  // And plugged in again: a window and a swarm there once more.
  setMonitor(1);
  announce();
  ASSERT_TRUE(eventually(10, [&] { return saverWindows().size() == 2; })) << saver_->err();
  for (const auto& [w, area] : saverWindows()) {
    const Window win = w;
    EXPECT_TRUE(eventually(30, [&] { return lit(win, 640, 480) > 640 * 480 / 10; })) << saver_->err();
  }
  EXPECT_EQ(exitWithin(0), -1);
  key(XK_space);
  EXPECT_EQ(exitWithin(5), 0) << saver_->err();
}

TEST_F(SaverX11, ThePointerEndsItOnlyOnceItHasMovedPastTheThreshold) {
  startServer({"640x480x24"});
  moveTo(300, 200);
  startSaver();
  waitForTheSaver(1);
  // Nudges of a few pixels around where it rests: still running.
  moveTo(304, 203);
  moveTo(297, 206);
  moveTo(300, 200);
  EXPECT_EQ(exitWithin(1.0), -1) << "a nudge of 7 pixels ended it; " << saver_->err();
  moveTo(340, 230);
  EXPECT_EQ(exitWithin(5), 0) << saver_->err();
}

TEST_F(SaverX11, AButtonEndsItAndSoDoesSIGTERMAtOnce) {
  for (const char* how : {"button", "SIGTERM"}) {
    SCOPED_TRACE(how);
    startServer({"640x480x24"});
    startSaver();
    waitForTheSaver(1);
    if (std::string(how) == "button") {
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XSync(display, False);
      EXPECT_EQ(exitWithin(5), 0) << saver_->err();
    } else {
      // Well inside a second even on a busy machine; it takes a few milliseconds.
      const auto t0 = Clock::now();
      kill(saver_->pid(), SIGTERM);
      EXPECT_EQ(exitWithin(10), 0) << saver_->err();
      EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.0);
    }
    TearDown();
  }
}

TEST_F(SaverX11, AKeyboardHeldByAnotherClientIsGrabbedOnceItIsLetGo) {
  startServer({"640x480x24"});
  // Another program (a menu, a locker on its way out) has the keyboard.
  ASSERT_EQ(XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(display, False);
  startSaver();
  ASSERT_TRUE(eventually(20, [&] { return saverWindows().size() == 1; })) << saver_->err();
  EXPECT_EQ(exitWithin(0.3), -1);
  XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(eventually(10, [&] { return keyboardHeldElsewhere(); })) << saver_->err();
  key(XK_Return);
  EXPECT_EQ(exitWithin(5), 0) << saver_->err();
}

}  // namespace
