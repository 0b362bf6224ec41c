// Several copies of the real glimvex program on one camera, as XScreenSaver
// runs them (one per screen, --root on each), on an X server of two screens
// and the fake camera made one device across processes (FAKE_V4L2_SHARED):
// the copies share the camera, follow its owner when it ends, leave a camera
// another program holds alone, keep the channel private, and never let a
// stalled or slow camera hold a stop.
//
// Real time throughout: the programs run by themselves. Only upper bounds are
// asserted, each with slack for a loaded machine, and the measured figures
// are printed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <gst/video/video.h>

#include "camera/camera_share.h"
#include "camera/source_resolver.h"
#include "fake_camera.h"
#include "support.h"  // tests/host: running glimvex

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using hosttest::Running;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// How long a copy may take to reach a state under the thread sanitizer on a
// busy two-core machine: three copies, an X server and a fake camera each run
// several times slower there. An upper bound: every wait ends as soon as the
// state is reached.
constexpr double kSlowMachine = 45;

bool eventually(double seconds, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

int count(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// An X server of two 800x600 screens.
class TwoScreens {
 public:
  TwoScreens() : server_({"800x600x24", "800x600x24"}) {
    if (!server_.display().empty()) display_ = XOpenDisplay(server_.display().c_str());
  }
  ~TwoScreens() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ && ScreenCount(display_) == 2; }
  std::string screen(int n) const { return server_.display() + "." + std::to_string(n); }
  Display* display() const { return display_; }

 private:
  hosttest::PrivateXvfb server_;
  Display* display_ = nullptr;
};

struct Colours {
  long black = 0, green = 0, total = 0;
};

class SharedCamera : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(v4l2test::FakeCamera::loaded()) << "the fake camera library is not preloaded";
    ASSERT_TRUE(x.ok()) << "no X server of two screens (Xvfb)";
    // A green camera: the no-camera picture has nearly none.
    std::ofstream ppm(dir.file("green.ppm"), std::ios::binary);
    ppm << "P6 64 48 255\n";
    for (int i = 0; i < 64 * 48; ++i) ppm << '\0' << static_cast<char>(200) << '\0';
    ppm.close();
    runtime = dir.file("runtime");
    mkdir(runtime.c_str(), 0700);
  }

  // The copy of glimvex on `screen`, with --root as XScreenSaver starts it.
  std::vector<std::string> env(int screen, const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> all = {{"DISPLAY", x.screen(screen)},
                                              {"XDG_RUNTIME_DIR", runtime},
                                              {"FAKE_V4L2_SHARED", dir.file("camera.lock")},
                                              {"FAKE_V4L2_PICTURE", dir.file("green.ppm")}};
    for (const auto& [k, v] : extra) all[k] = v;
    return hosttest::environmentFor(dir, false, all);
  }
  std::unique_ptr<Running> start(int screen, const std::map<std::string, std::string>& extra = {}) {
    return std::make_unique<Running>(std::vector<std::string>{"--root", "--camera", v4l2test::kDevice},
                                     env(screen, extra));
  }

  Colours colours(int screen) {
    Colours c;
    Window root = RootWindow(x.display(), screen);
    XImage* img = XGetImage(x.display(), root, 0, 0, 800, 600, AllPlanes, ZPixmap);
    if (!img) return c;
    for (int y = 0; y < 600; y += 3)
      for (int xx = 0; xx < 800; xx += 3) {
        const unsigned long p = XGetPixel(img, xx, y);
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        ++c.total;
        if ((r | g | b) == 0) ++c.black;
        if (g > 100 && r < g / 2 && b < g / 2) ++c.green;
      }
    XDestroyImage(img);
    return c;
  }
  // The swarm of a green camera, black between its bugs.
  bool showsCamera(int screen) {
    const Colours c = colours(screen);
    return c.green > 300 && c.black > c.total / 4;
  }
  // The no-camera picture covers the screen.
  bool showsNoCamera(int screen) {
    const Colours c = colours(screen);
    return c.total > 0 && c.black < c.total / 100;
  }

  // Ends a copy as XScreenSaver does, so that it takes its shared memory
  // down (a killed owner leaves it to the next owner to remove).
  static void end(Running& r) {
    kill(r.pid(), SIGTERM);
    int status = 0;
    r.waitExit(10, &status);
    // Under the thread sanitizer a copy's report does not end it: read it here.
    EXPECT_EQ(count(r.err(), "WARNING: ThreadSanitizer"), 0) << r.err();
  }

  std::string folder() const { return runtime + "/glimvex"; }
  std::string channelFile(const char* suffix) const {
    for (const auto& name : hosttest::listFolder(folder()))
      if (name.size() > strlen(suffix) && name.compare(name.size() - strlen(suffix), strlen(suffix), suffix) == 0)
        return folder() + "/" + name;
    return {};
  }
  // The pid of the copy that publishes the camera now, 0 when none does.
  pid_t owner() const {
    const std::string path = channelFile(".channel");
    if (path.empty()) return 0;
    const std::string text = hosttest::readFile(path);
    const size_t at = text.find("\npid ");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(text.c_str() + at + 5));
  }

  // The channel of the fake camera, as every copy names it, in their folder.
  std::unique_ptr<glimvex::CameraShare> channel() const {
    const std::string key = glimvex::shareKeyFor(glimvex::resolveSource(v4l2test::kDevice));
    v4l2test::ScopedEnv folder("XDG_RUNTIME_DIR", runtime.c_str());
    return glimvex::CameraShare::open(key, nullptr);
  }

  TwoScreens x;
  hosttest::TempDir dir;
  std::string runtime;
};

// An end within `seconds` of SIGTERM: exit 0, or the signal itself when it
// came before the program had set up its handling (a very early moment on a
// busy machine).
bool stopsWithin(Running& r, double seconds, double* took) {
  const auto t = Clock::now();
  kill(r.pid(), SIGTERM);
  int status = 0;
  const bool ended = r.waitExit(30, &status);
  *took = since(t);
  const bool clean = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  return ended && *took <= seconds && clean;
}

class OwnerEnds : public SharedCamera, public testing::WithParamInterface<int> {};

TEST_P(OwnerEnds, TwoScreensShowOneCameraAndTheSurvivorTakesItOver) {
  auto a = start(0);
  ASSERT_TRUE(eventually(20, [&] { return showsCamera(0); })) << a->err();
  ASSERT_EQ(owner(), a->pid()) << a->err();
  // Private: the folder, the lock, the socket and the announcement.
  struct stat st {};
  ASSERT_EQ(lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const char* suffix : {".lock", ".sock", ".channel"}) {
    ASSERT_EQ(lstat(channelFile(suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 077, 0u) << suffix;
  }

  // The second screen's copy shows the same camera, which it cannot open itself.
  const auto bStart = Clock::now();
  auto b = start(1);
  ASSERT_TRUE(eventually(20, [&] { return showsCamera(1); })) << b->err();
  std::printf("second copy shows the camera %.2f s after its start\n", since(bStart));
  EXPECT_EQ(count(b->err(), "No Camera! we init noCamView"), 0) << b->err();
  EXPECT_EQ(owner(), a->pid());

  // The owner ends: the survivor owns and streams the camera itself.
  const auto ownerEnded = Clock::now();
  kill(a->pid(), GetParam());
  int status = 0;
  ASSERT_TRUE(a->waitExit(10, &status));
  ASSERT_TRUE(eventually(kSlowMachine, [&] { return owner() == b->pid(); })) << b->err();
  const double takeover = since(ownerEnded);
  std::printf("taken over %.2f s after the owner's end\n", takeover);
  EXPECT_LT(takeover, 4.0) << "about two seconds, with slack for a loaded machine";
  EXPECT_TRUE(eventually(kSlowMachine, [&] { return showsCamera(1); })) << b->err();
  const std::string err = b->err();
  EXPECT_EQ(count(err, "initing GlimvexView..."), 1) << "the module was created anew\n" << err;
  EXPECT_EQ(count(err, "Camera Disconnected"), 0) << "a takeover is not a lost camera\n" << err;
  end(*b);
  // Nobody owns the camera now: nothing of its channel stays, lock included.
  EXPECT_EQ(hosttest::listFolder(folder()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, OwnerEnds, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& i) { return i.param == SIGTERM ? "Sigterm" : "Sigkill"; });

TEST_F(SharedCamera, ThreeCopiesFollowTheOwnerOneAfterAnother) {
  std::vector<std::unique_ptr<Running>> copies;
  copies.push_back(start(0));
  ASSERT_TRUE(eventually(20, [&] { return owner() == copies[0]->pid(); })) << copies[0]->err();
  copies.push_back(start(1));
  // The third in a window of its own on the second screen.
  copies.push_back(std::make_unique<Running>(std::vector<std::string>{"--camera", v4l2test::kDevice}, env(1)));
  for (auto& c : copies)
    ASSERT_TRUE(eventually(20, [&] { return count(c->err(), "Pixels per Bug") == 1; })) << c->err();
  // Each owner in turn is killed; one of the others takes over every time.
  std::vector<pid_t> alive;
  for (auto& c : copies) alive.push_back(c->pid());
  for (int round = 0; round < 2; ++round) {
    const pid_t was = owner();
    auto it = std::find(alive.begin(), alive.end(), was);
    ASSERT_NE(it, alive.end()) << "the owner is not one of the copies";
    kill(was, SIGKILL);
    alive.erase(it);
    ASSERT_TRUE(eventually(kSlowMachine, [&] {
      const pid_t now = owner();
      return std::find(alive.begin(), alive.end(), now) != alive.end();
    })) << "round " << round;
  }
  EXPECT_TRUE(eventually(kSlowMachine, [&] { return showsCamera(1); }));
  for (auto& c : copies) EXPECT_EQ(count(c->err(), "No Camera! we init noCamView"), 0) << c->err();
  for (auto& c : copies)
    if (std::find(alive.begin(), alive.end(), c->pid()) != alive.end()) end(*c);
}

TEST_F(SharedCamera, ACameraAnotherProgramHoldsGivesTheNoCameraPictureUntilItIsFree) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build's fake camera cannot be preloaded into gst-launch-1.0, which is built without "
                  "the sanitizer (the normal build runs this test)";
#endif
  if (!onPath("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 (gstreamer1.0-tools) is not installed";
  // Another program streams from the camera: GStreamer's own command line
  // tool, with the fake camera preloaded (and nothing else a test preloads:
  // a sanitizer's runtime would hang a program built without it).
  std::vector<std::string> envStore;
  for (std::string& e : env(0)) {
    if (e.rfind("LD_PRELOAD=", 0) != 0) {
      envStore.push_back(e);
      continue;
    }
    std::string kept;
    std::stringstream list(e.substr(11));
    for (std::string lib; std::getline(list, lib, ':');)
      if (lib.find("fake_v4l2") != std::string::npos) kept += (kept.empty() ? "" : ":") + lib;
    envStore.push_back("LD_PRELOAD=" + kept);
  }
  std::vector<char*> envp = hosttest::execPointers(envStore);
  std::string device = std::string("device=") + v4l2test::kDevice;
  const char* argv[] = {"gst-launch-1.0", "-q", "v4l2src", device.c_str(), "!", "fakesink", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t other = -1;
  ASSERT_EQ(posix_spawnp(&other, "gst-launch-1.0", &actions, nullptr, const_cast<char**>(argv), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // It holds the camera once the lock file is taken.
  ASSERT_TRUE(eventually(kSlowMachine, [&] {
    const int fd = open(dir.file("camera.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }));

  auto a = start(0);
  EXPECT_TRUE(eventually(20, [&] { return showsNoCamera(0); })) << a->err();
  EXPECT_TRUE(eventually(kSlowMachine, [&] { return count(a->err(), "No Camera! we init noCamView") == 1; })) << a->err();
  EXPECT_NE(a->err().find("busy"), std::string::npos) << a->err();

  kill(other, SIGTERM);
  waitpid(other, nullptr, 0);
  EXPECT_TRUE(eventually(20, [&] { return showsCamera(0); })) << a->err();
  EXPECT_EQ(count(a->err(), "can be used now; starting the swarm"), 1) << a->err();
  end(*a);
}

TEST_F(SharedCamera, AnotherUserCannotReachTheChannel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a second process under another uid";
  auto a = start(0);
  ASSERT_TRUE(eventually(20, [&] { return owner() == a->pid(); })) << a->err();
  // The frames are memfds, which have no name to open: what the owner holds
  // open is out of another user's reach under /proc.
  std::vector<std::string> shared;
  for (const auto& name : hosttest::listFolder("/proc/" + std::to_string(a->pid()) + "/fd"))
    shared.push_back("/proc/" + std::to_string(a->pid()) + "/fd/" + name);
  ASSERT_FALSE(shared.empty()) << "no descriptors of the owner";

  // As nobody, with the folders on the way opened up for it to walk, so that
  // the files' own modes are what is tested; then with the folder as it is.
  const std::string sock = channelFile(".sock"), announcement = channelFile(".channel");
  auto tryAsNobody = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      int reached = 0;
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) reached |= 1;
      if (open(announcement.c_str(), O_RDONLY) >= 0) reached |= 2;
      for (const auto& s : shared)
        if (open(s.c_str(), O_RDONLY) >= 0) reached |= 4;
      _exit(reached ? 10 + reached : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(tryAsNobody(), 0) << "1: the socket, 2: the announcement, 4: the owner's descriptors";
  chmod(dir.path().c_str(), 0711);
  chmod(runtime.c_str(), 0711);
  chmod(folder().c_str(), 0711);
  EXPECT_EQ(tryAsNobody(), 0) << "1: the socket, 2: the announcement, 4: the owner's descriptors";
  chmod(folder().c_str(), 0700);
  chmod(runtime.c_str(), 0700);
  chmod(dir.path().c_str(), 0700);
  end(*a);
}

// A camera that accepts the stream and never sends a picture: the opening
// and the retries run in the background, and a stop is answered at once.
TEST_F(SharedCamera, AStalledCameraNeverHoldsAStop) {
  // SIGTERM at moments of the first opening (0 .. 4 s), at the no-camera
  // picture's creation, while that opening still waits for a slow camera
  // (CameraOpening::kPatienceSeconds, 15 s) and during the retries after it
  // (every 3 s), each copy with a camera of its own.
  const double moments[] = {0.3, 1.5, 3.9, 4.3, 8.5, 16.5, 19.5};
  struct Copy {
    std::unique_ptr<Running> run;
    double at;
    double took = 0;
    bool stopped = false;
  };
  std::vector<Copy> copies;
  int n = 0;
  for (double at : moments) {
    const std::string own = dir.file("runtime-" + std::to_string(n));
    mkdir(own.c_str(), 0700);
    copies.push_back({std::make_unique<Running>(std::vector<std::string>{"--root", "--camera", v4l2test::kDevice},
                                                env(n % 2, {{"FAKE_V4L2_STALL_AFTER", "0"},
                                                            {"XDG_RUNTIME_DIR", own},
                                                            {"FAKE_V4L2_SHARED", own + "/camera.lock"}})),
                      at});
    ++n;
  }
  // 0.1 s, the aim, is met with room to spare on a quiet machine (0.02 to
  // 0.04 s). A stop that lands while the module is being created (at about
  // 4 s: the settings window is loaded then) waits for that on the main
  // thread: up to 0.12 s at a load of 14, 0.6 s at a load of 35 (15 cores),
  // where every other moment stayed under 0.1 s. The bound leaves room for
  // such machines; the figures are printed.
  constexpr double kStopBound = 1.0;
  const auto begun = Clock::now();
  for (Copy& c : copies) {
    while (since(begun) < c.at) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.stopped = stopsWithin(*c.run, kStopBound, &c.took);
  }
  for (const Copy& c : copies) {
    std::printf("SIGTERM at %.1f s: ended after %.3f s\n", c.at, c.took);
    EXPECT_TRUE(c.stopped) << "SIGTERM at " << c.at << " s took " << c.took << " s\n" << c.run->err();
  }
  // The one that lived longest saw the no-camera picture, as a stalled camera always gave.
  EXPECT_EQ(count(copies.back().run->err(), "No Camera! we init noCamView"), 1) << copies.back().run->err();
}

// A driver that takes 5 s to stop its stream: GStreamer's stop waits for it,
// the program does not.
TEST_F(SharedCamera, ADriverSlowToStopNeverHoldsTheEnd) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto a = start(round % 2, {{"FAKE_V4L2_STOP_DELAY_MS", "5000"}});
    ASSERT_TRUE(eventually(20, [&] { return owner() == a->pid() && count(a->err(), "Pixels per Bug") == 1; }))
        << a->err();
    double took = 0;
    const bool stopped = stopsWithin(*a, 1.0, &took);
    std::printf("SIGTERM with a driver slow to stop: ended after %.3f s\n", took);
    EXPECT_TRUE(stopped) << "0.1 s on a quiet machine, room for a loaded one; took " << took << " s\n" << a->err();
  }
}

TEST_F(SharedCamera, QAndEscapeEndAWindowWhileItsCameraStalls) {
  for (const KeySym key : {XK_q, XK_Escape}) {
    SCOPED_TRACE(key == XK_q ? "q" : "Escape");
    const std::string own = dir.file(key == XK_q ? "runtime-q" : "runtime-esc");
    mkdir(own.c_str(), 0700);
    Running r({"--camera", v4l2test::kDevice},
              env(0, {{"FAKE_V4L2_STALL_AFTER", "0"}, {"XDG_RUNTIME_DIR", own}, {"FAKE_V4L2_SHARED", own + "/l"}}));
    // Its window, while the camera is still opening.
    Window win = 0;
    ASSERT_TRUE(eventually(kSlowMachine, [&] {
      Window rootReturn, parent, *children = nullptr;
      unsigned n = 0;
      win = 0;
      if (XQueryTree(x.display(), RootWindow(x.display(), 0), &rootReturn, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !win; ++i) {
          char* name = nullptr;
          if (XFetchName(x.display(), children[i], &name) && name) {
            if (std::string(name) == "Glimvex") win = children[i];
            XFree(name);
          }
        }
        if (children) XFree(children);
      }
      return win != 0;
    })) << r.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = x.display();
    e.xkey.window = win;
    e.xkey.root = RootWindow(x.display(), 0);
    e.xkey.keycode = XKeysymToKeycode(x.display(), key);
    e.xkey.same_screen = True;
    const auto t = Clock::now();
    XSendEvent(x.display(), win, True, KeyPressMask, &e);
    XFlush(x.display());
    int status = 0;
    ASSERT_TRUE(r.waitExit(30, &status));
    const double took = since(t);
    std::printf("%s ended the window after %.3f s\n", key == XK_q ? "q" : "Escape", took);
    EXPECT_LE(took, 0.5) << "0.1 s on a quiet machine; room for a loaded one\n" << r.err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(SharedCamera, ASlowCameraIsUsedAsSoonAsItSends) {
  // First pictures after 5 s and 10 s, past the open timeout of 4 s.
  std::vector<std::unique_ptr<Running>> copies;
  const int delays[] = {5000, 10000};
  for (int i = 0; i < 2; ++i) {
    const std::string own = dir.file("runtime-slow-" + std::to_string(i));
    mkdir(own.c_str(), 0700);
    copies.push_back(std::make_unique<Running>(
        std::vector<std::string>{"--root", "--camera", v4l2test::kDevice},
        env(i, {{"FAKE_V4L2_START_DELAY_MS", std::to_string(delays[i])},
                {"XDG_RUNTIME_DIR", own},
                {"FAKE_V4L2_SHARED", own + "/camera.lock"}})));
  }
  const auto begun = Clock::now();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(delays[i]);
    EXPECT_TRUE(eventually(20, [&] { return showsNoCamera(i); })) << copies[i]->err();
    EXPECT_TRUE(eventually(30, [&] { return showsCamera(i); })) << copies[i]->err();
    std::printf("a camera that sends after %d ms shown after %.2f s\n", delays[i], since(begun));
    EXPECT_LT(since(begun), delays[i] / 1000.0 + 4) << "used soon after its first picture";
    EXPECT_EQ(count(copies[i]->err(), "No Camera! we init noCamView"), 1) << copies[i]->err();
    EXPECT_EQ(count(copies[i]->err(), "can be used now; starting the swarm"), 1) << copies[i]->err();
  }
  for (auto& c : copies) end(*c);
}

// ---- Hostile neighbours -----------------------------------------------------

// A mount namespace of its own with a small tmpfs at `where`, filled to the
// last byte, for the copies started through start(); root only.
class FullTmpfs {
 public:
  FullTmpfs(const hosttest::TempDir& dir, const std::string& where) {
    const std::string ready = dir.file("namespace-ready");
    const std::string script = "mount -t tmpfs -o size=256k,mode=0700 tmpfs '" + where +
                               "' && (dd if=/dev/zero of='" + where + "/fill' bs=4k 2>/dev/null; true) && touch '" +
                               ready + "' && exec sleep 600";
    const char* argv[] = {"unshare", "-m", "--propagation", "private", "sh", "-c", script.c_str(), nullptr};
    // Nothing a test preloads: a sanitizer's runtime would hang these tools.
    std::vector<std::string> envStore = hosttest::environmentWithoutPreload();
    std::vector<char*> envp = hosttest::execPointers(envStore);
    if (posix_spawnp(&pid_, "unshare", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) pid_ = -1;
    ok_ = pid_ > 0 && eventually(kSlowMachine, [&] { return access(ready.c_str(), F_OK) == 0; });
  }
  ~FullTmpfs() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  // glimvex in the namespace; what the test preloads goes to glimvex alone
  // (through env), not to nsenter.
  std::unique_ptr<Running> start(const std::vector<std::string>& args, std::vector<std::string> env) const {
    std::vector<std::string> launcher = {"nsenter", "-t", std::to_string(pid_), "-m", "--", "env"};
    for (auto it = env.begin(); it != env.end();)
      if (it->rfind("LD_PRELOAD=", 0) == 0) {
        launcher.push_back(*it);
        it = env.erase(it);
      } else {
        ++it;
      }
    return std::make_unique<Running>(args, env, "/dev/null", launcher);
  }
  // The folder as the namespace sees it.
  std::vector<std::string> list(const std::string& where) const {
    return hosttest::listFolder("/proc/" + std::to_string(pid_) + "/root" + where);
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

#define SKIP_UNLESS_ROOT_WITH_NAMESPACES(full)                                                              \
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a full tmpfs in a mount namespace of its own"; \
  if (!onPath("unshare") || !onPath("nsenter")) GTEST_SKIP() << "unshare and nsenter (util-linux) are needed"; \
  if (!(full).ok()) GTEST_SKIP() << "unshare -m with a tmpfs is not allowed here"

TEST_F(SharedCamera, AFullDevShmNeitherCrashesACopyNorKeepsAKilledOwnersFrames) {
  FullTmpfs shm(dir, "/dev/shm");
  SKIP_UNLESS_ROOT_WITH_NAMESPACES(shm);
  auto a = shm.start({"--root", "--camera", v4l2test::kDevice}, env(0));
  ASSERT_TRUE(eventually(20, [&] { return owner() == a->pid() && showsCamera(0); })) << a->err();
  auto b = shm.start({"--root", "--camera", v4l2test::kDevice}, env(1));
  ASSERT_TRUE(eventually(20, [&] { return showsCamera(1); })) << b->err();
  // The owner is killed while it sends: the survivor takes over, and the
  // full folder holds nothing of either.
  kill(a->pid(), SIGKILL);
  int status = 0;
  ASSERT_TRUE(a->waitExit(10, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the owner died of something else: " << status;
  ASSERT_TRUE(eventually(kSlowMachine, [&] { return owner() == b->pid(); })) << b->err();
  EXPECT_TRUE(eventually(kSlowMachine, [&] { return showsCamera(1); })) << b->err();
  EXPECT_EQ(shm.list("/dev/shm"), std::vector<std::string>{"fill"});
  double took = 0;
  EXPECT_TRUE(stopsWithin(*b, 1.0, &took)) << b->err();
}

TEST_F(SharedCamera, AFullRuntimeFolderNeitherCrashesACopy) {
  FullTmpfs full(dir, runtime);
  SKIP_UNLESS_ROOT_WITH_NAMESPACES(full);
  auto a = full.start({"--root", "--camera", v4l2test::kDevice}, env(0));
  EXPECT_TRUE(eventually(20, [&] { return showsCamera(0); })) << a->err();
  double took = 0;
  EXPECT_TRUE(stopsWithin(*a, 1.0, &took)) << "ended badly after " << took << " s\n" << a->err();
}

TEST_F(SharedCamera, APlantedLockNameOpensTheCameraAlone) {
  const auto share = channel();
  ASSERT_TRUE(share);
  const std::string lock = share->lockPath();
  const std::pair<const char*, std::function<void()>> plants[] = {
      {"a FIFO", [&] { mkfifo(lock.c_str(), 0600); }},
      {"a folder", [&] { mkdir(lock.c_str(), 0700); }},
      {"a link", [&] { (void)!symlink(dir.file("green.ppm").c_str(), lock.c_str()); }},
  };
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    plant();
    auto a = start(0);
    // The module is made once the camera has a picture (the screen may
    // still show the last copy's).
    EXPECT_TRUE(eventually(20, [&] { return count(a->err(), "Pixels per Bug") == 1; })) << a->err();
    EXPECT_TRUE(eventually(kSlowMachine, [&] { return showsCamera(0); })) << a->err();
    EXPECT_EQ(count(a->err(), "cannot share the camera with the other copies"), 1) << a->err();
    EXPECT_EQ(count(a->err(), "No Camera! we init noCamView"), 0) << a->err();
    EXPECT_EQ(owner(), 0) << "a channel was published";
    end(*a);
    std::filesystem::remove_all(lock);
  }
}

// The test as a reader of the owner's channel, counting frames on a thread.
class CountingReader {
 public:
  CountingReader(const std::string& socket, size_t bytes) : bytes_(bytes) {
    std::string why;
    fd_ = glimvex::connectToChannel(socket, 0, &why);
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~CountingReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  long frames() const { return frames_; }

 private:
  void run() {
    std::vector<unsigned char> into(bytes_);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      std::string why;
      const auto got = glimvex::receiveSharedFrame(fd_, into.data(), bytes_, &why);
      if (got == glimvex::Receipt::Frame) ++frames_;
      if (got == glimvex::Receipt::Closed || got == glimvex::Receipt::Malformed) return;
    }
  }
  size_t bytes_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> frames_{0};
  std::thread thread_;
};

TEST_F(SharedCamera, AStoppedReceiverNeverHoldsTheOwnerNorAnotherReceiver) {
  auto a = start(0);
  ASSERT_TRUE(eventually(20, [&] { return owner() == a->pid(); })) << a->err();
  auto b = start(1);
  ASSERT_TRUE(eventually(20, [&] { return showsCamera(1); })) << b->err() << a->err();
  // Frames of the size the owner announced.
  auto share = channel();
  glimvex::gst::Caps caps = share->publishedCaps();
  GstVideoInfo info;
  ASSERT_TRUE(caps && gst_video_info_from_caps(&info, caps.get()));
  CountingReader other(share->socketPath(), GST_VIDEO_INFO_SIZE(&info));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(eventually(kSlowMachine, [&] { return other.frames() > 0; })) << a->err();
  kill(b->pid(), SIGSTOP);
  // Well past what a stopped reader's socket could hold, the other reader
  // still counts frames.
  const long before = other.frames();
  EXPECT_TRUE(eventually(20, [&] { return other.frames() > before + 60; }))
      << "the other reader got " << other.frames() - before << " frames after the stop";
  kill(b->pid(), SIGCONT);
  EXPECT_TRUE(eventually(kSlowMachine, [&] { return showsCamera(1); })) << b->err();
  EXPECT_EQ(count(a->err(), "Camera Disconnected"), 0) << a->err();
  end(*b);
  end(*a);
}

// The test as the camera's owner, speaking the protocol wrongly to every
// copy that connects: one way per connection, the last one stuck (valid
// frames, then silence, the acknowledgements never read).
TEST_F(SharedCamera, AHostileOwnerNeverCrashesAReceiverNorHoldsItsStop) {
  auto share = channel();
  ASSERT_TRUE(share);
  ASSERT_EQ(share->tryOwn(), glimvex::CameraShare::Lock::Owned);
  constexpr size_t kBytes = 64 * 48 * 2;
  {
    std::ofstream(share->announcementPath())
        << "glimvex camera channel 1\npid " << getpid()
        << "\ncaps video/x-raw, format=(string)YUY2, width=(int)64, height=(int)48, framerate=(fraction)30/1\n";
  }
  chmod(share->announcementPath().c_str(), 0600);
  const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", share->socketPath().c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  chmod(share->socketPath().c_str(), 0600);
  ASSERT_EQ(listen(listening, 4), 0);

  auto frameFd = [&](size_t size, int seals) {
    const int fd = memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
    if (seals) fcntl(fd, F_ADD_SEALS, seals);
    return fd;
  };
  auto sendFrame = [&](int c, uint64_t claimed, int fd) {
    glimvex::SharedFrameHeader h{glimvex::kSharedFrameMagic, glimvex::kSharedFrameVersion, 1, claimed};
    iovec iov{&h, sizeof h};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    }
    (void)sendmsg(c, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (fd >= 0) close(fd);
  };
  constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  const std::vector<std::pair<const char*, std::function<void(int)>>> ways = {
      {"garbage", [&](int c) { (void)send(c, "\x01\x02garbage", 9, MSG_NOSIGNAL); }},
      {"a frame of zero bytes", [&](int c) { sendFrame(c, 0, frameFd(0, kSealed)); }},
      {"a frame past its area", [&](int c) { sendFrame(c, kBytes, frameFd(16, kSealed)); }},
      {"an absurd size", [&](int c) { sendFrame(c, uint64_t{1} << 62, frameFd(kBytes, kSealed)); }},
      {"an unsealed frame", [&](int c) { sendFrame(c, kBytes, frameFd(kBytes, 0)); }},
      {"no descriptor", [&](int c) { sendFrame(c, kBytes, -1); }},
  };
  auto a = start(0);
  std::vector<int> connections;
  auto nextConnection = [&](double seconds) {
    pollfd p{listening, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return -1;
    const int c = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) connections.push_back(c);
    return c;
  };
  for (const auto& [name, speak] : ways) {
    SCOPED_TRACE(name);
    const int c = nextConnection(20);
    ASSERT_GE(c, 0) << "the copy did not come (back) to the channel\n" << a->err();
    speak(c);
    // It drops the channel.
    char buf[8];
    pollfd p{c, POLLIN, 0};
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i)
      if (poll(&p, 1, 50) > 0) dropped = recv(c, buf, sizeof buf, MSG_DONTWAIT) == 0;
    EXPECT_TRUE(dropped) << a->err();
    int status = 0;
    ASSERT_FALSE(a->waitExit(0, &status)) << "the copy ended: " << status << "\n" << a->err();
  }
  // Stuck: sound frames, and then nothing, the acknowledgements never read.
  const int stuck = nextConnection(20);
  ASSERT_GE(stuck, 0) << a->err();
  for (int i = 0; i < 4; ++i) sendFrame(stuck, kBytes, frameFd(kBytes, kSealed));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double took = 0;
  const bool stopped = stopsWithin(*a, 1.0, &took);
  std::printf("SIGTERM under a stuck owner: ended after %.3f s\n", took);
  EXPECT_TRUE(stopped) << "0.1 s on a quiet machine, room for a loaded one; took " << took << " s\n" << a->err();
  for (int c : connections) close(c);
  close(listening);
}

TEST_F(SharedCamera, AfterAHostileOwnerGoesTheReceiverTakesTheCameraOver) {
  auto share = channel();
  ASSERT_TRUE(share);
  ASSERT_EQ(share->tryOwn(), glimvex::CameraShare::Lock::Owned);
  {
    std::ofstream(share->announcementPath())
        << "glimvex camera channel 1\npid " << getpid()
        << "\ncaps video/x-raw, format=(string)YUY2, width=(int)64, height=(int)48, framerate=(fraction)30/1\n";
  }
  chmod(share->announcementPath().c_str(), 0600);
  std::string why;
  const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", share->socketPath().c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  auto a = start(0);
  // Garbage to the first connection; the copy shows the no-camera picture
  // meanwhile, as for a camera that is busy.
  pollfd p{listening, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, 20000), 0) << a->err();
  const int c = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  (void)send(c, "nonsense", 8, MSG_NOSIGNAL);
  close(c);
  close(listening);
  share.reset();  // the hostile owner goes, with its lock
  EXPECT_TRUE(eventually(30, [&] { return owner() == a->pid() && showsCamera(0); })) << a->err();
  end(*a);
}

}  // namespace
