/*
 * Starts programs with posix_spawn, waits for them with a deadline, and loads and compares the
 * pictures they make. A finished run goes from runGlimvex through runGlimvexAs, spawn and
 * spawnWith to waitFor, and its output is then read back from temporary files. Files are used
 * rather than pipes, so a child that prints a lot never blocks on a reader. Running uses the same
 * path but keeps the child until waitExit or the destructor reaps it. A child must be reaped just
 * once, since its pid may be reused afterwards.
 */
#include "support.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace hosttest {

// Empty entries are skipped, so "/a::/b" looks in /a and /b and not in the current folder. Without
// a PATH the two usual folders are searched.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

std::string lineAfter(const std::string& text, const std::string& marker) {
  const size_t found = text.find(marker);
  if (found == std::string::npos) return "";
  const size_t at = found + marker.size();
  // When no newline follows, npos - at is still larger than what is left, and substr cuts it to
  // the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

// The pointers lead into the strings' own buffers, so adding to or changing `strings` afterwards
// can leave them dangling.
std::vector<char*> execPointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> environmentWithoutPreload() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  return env;
}

pid_t spawnWith(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outPath,
                const std::string& errPath, int extraFd) {
  // posix_spawn wants pointers to writable characters, so the const arguments are copied. The
  // copies must live until the spawn call has returned.
  std::vector<std::string> argvStore = args, envStore = env;
  std::vector<char*> argv = execPointers(argvStore), envp = execPointers(envStore);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in order before the program starts, thus still as the calling
  // user, even when the program is setpriv.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno. The pid is reset because its
  // value is not defined after a failure.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Inherited variables that `extra` names are left out first and its own are added at the end. With
// extra DISPLAY=:5 and keepDisplay false, the caller's display goes and :5 is set.
std::vector<std::string> environmentFor(const TempDir& dir, bool keepDisplay,
                                        const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (key == "XDG_CONFIG_HOME" || key == "XSCREENSAVER_WINDOW" || key == "G_MESSAGES_DEBUG" || extra.count(key))
      continue;
    // The tests read the program's English words; a test of a translation
    // sets its language itself.
    if (key == "LANGUAGE" || key == "LC_ALL" || key == "LC_MESSAGES") continue;
    if (!keepDisplay && (key == "DISPLAY" || key == "WAYLAND_DISPLAY")) continue;
    env.push_back(kv);
  }
  env.push_back("XDG_CONFIG_HOME=" + dir.file("config"));
  // The tests follow the module's informational log lines ("Pixels per Bug",
  // ...), which a user sees only when asking for them.
  if (!extra.count("G_MESSAGES_DEBUG")) env.push_back("G_MESSAGES_DEBUG=glimvex");
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Returns once the server has written its display number or has ended. Xvfb writes the number when
// it is ready for clients, so no further waiting is needed.
PrivateXvfb::PrivateXvfb(const std::vector<std::string>& screens, const std::vector<std::string>& extra) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3"};
  for (size_t i = 0; i < screens.size(); ++i) args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
  args.insert(args.end(), {"-nolisten", "tcp"});
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv = execPointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Not what a test preloads: the server's own helpers (xkbcomp) would carry it.
  std::vector<std::string> envStore = environmentWithoutPreload();
  std::vector<char*> envp = execPointers(envStore);
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading. Otherwise a server that dies
  // early would never give an end of file, and the loop below would hang.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // "99" and a newline become ":99". With nothing read, display_ stays empty.
  if (!number.empty()) display_ = ":" + number;
}

void PrivateXvfb::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Makes a second call, such as the destructor's after a test's own kill, do nothing.
  pid_ = -1;
}

namespace {

// `prefix` runs the program through another one (setpriv, for another user).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outPath,
            const std::string& errPath, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(GLIMVEX_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnWith(argv, env, outPath, errPath);
}

// True only when the child was reaped and `status` is filled in. After false on a timeout the
// child still runs, and the caller has to kill and reap it. The child is polled before the clock
// is checked, so even zero seconds gives one look.
bool waitFor(pid_t pid, double seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// mkstemp writes the final name into the string and creates the file, which reserves the name.
// spawnWith later opens and truncates it.
std::string tempName(const char* what) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string("glimvex-") + what + "-XXXXXX")).string();
  int fd = mkstemp(templ.data());
  if (fd >= 0) close(fd);
  return templ;
}

}  // namespace

Run runGlimvex(const std::vector<std::string>& args, const std::vector<std::string>& env, double timeoutSeconds) {
  return runGlimvexAs(-1, args, env, timeoutSeconds);
}

Run runGlimvexAs(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 double timeoutSeconds) {
  Run run;
  const std::string out = tempName("out"), err = tempName("err");
  std::vector<std::string> prefix;
  // The uid -1 means no change of user, so the prefix stays empty and glimvex is started directly.
  if (uid != static_cast<uid_t>(-1)) {
    const std::string id = std::to_string(uid);
    prefix = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  const pid_t pid = spawn(args, env, out, err, prefix);
  if (pid > 0) {
    int status = 0;
    if (!waitFor(pid, timeoutSeconds, &status)) {
      // A run killed here keeps exitStatus -1 and signal 0, so a test can tell a timeout from a
      // crash, which sets `signal`.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      run.signal = WTERMSIG(status);
    }
  }
  run.out = readFile(out);
  run.err = readFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

Running::Running(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& out, const std::vector<std::string>& launcher) {
  errPath_ = tempName("err");
  pid_ = spawn(args, env, out, errPath_, launcher);
}

Running::~Running() {
  // After a successful waitExit the pid may belong to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::remove(errPath_.c_str());
}

bool Running::waitExit(double seconds, int* status) {
  if (pid_ <= 0 || reaped_) return false;
  // Once this is true, later calls return false at once and leave `status` alone.
  reaped_ = waitFor(pid_, seconds, status);
  return reaped_;
}

std::string Running::err() const { return readFile(errPath_); }

long Picture::litPixels() const {
  long n = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) n += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
  return n;
}

namespace {
Picture fromPixbuf(GdkPixbuf* pb) {
  Picture p;
  if (!pb) return p;
  // Both branches give a reference owned here, so the one unref below fits either. The added alpha
  // is fully opaque.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? GDK_PIXBUF(g_object_ref(pb)) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  p.width = gdk_pixbuf_get_width(rgba);
  p.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  // Copied row by row, as a pixbuf may pad its rows while `rgba` has none.
  for (int y = 0; y < p.height; ++y) std::memcpy(&p.rgba[static_cast<size_t>(y) * p.width * 4], px + y * stride, p.width * 4);
  g_object_unref(rgba);
  return p;
}
}  // namespace

Picture Picture::scaled(int w, int h) const {
  // The pixbuf borrows the buffer of `rgba` without copying it, so it is released before this
  // method returns.
  GdkPixbuf* src = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                            nullptr, nullptr);
  GdkPixbuf* dst = gdk_pixbuf_scale_simple(src, w, h, GDK_INTERP_BILINEAR);
  Picture p = fromPixbuf(dst);
  g_object_unref(dst);
  g_object_unref(src);
  return p;
}

Picture loadPicture(const std::string& path) {
  // A file that is absent or cannot be decoded gives null, which becomes an empty Picture.
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  Picture p = fromPixbuf(pb);
  if (pb) g_object_unref(pb);
  return p;
}

double meanDifference(const Picture& a, const Picture& b) {
  // A huge value, so that a check for a small difference fails when the sizes differ or nothing
  // was loaded.
  if (a.width != b.width || a.height != b.height || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
  }
  // Alpha is left out of both the sum and the count. For single pixels (10,20,30) and (13,20,24)
  // the sum is 9, and 9 / (4 / 4 * 3) gives 3.
  return sum / (a.rgba.size() / 4 * 3);
}

std::string photograph() { return "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"; }
std::string sourceDir() { return GLIMVEX_TEST_SOURCE_DIR; }

}  // namespace hosttest
