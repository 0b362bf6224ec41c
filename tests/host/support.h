// Running the real glimvex program from the tests, and looking at what it made.
#pragma once

#include "files.h"
#include "temp_dir.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace hosttest {

// Whether `program` is an executable in one of $PATH's folders.
bool onPath(const std::string& program);
// `args` run with exactly `env`, standard input from /dev/null, output and
// errors into the two files; `extraFd`, when given, becomes descriptor 3.
// The pid, or -1.
// The rest of the line of `text` after the first `marker`; empty without one.
std::string lineAfter(const std::string& text, const std::string& marker);

// `strings` as the null-ended pointers exec and posix_spawn take (valid
// while `strings` lives, unchanged).
std::vector<char*> execPointers(std::vector<std::string>& strings);
// This process's environment less LD_PRELOAD: what a test preloads (the fake
// camera, a sanitizer's runtime) would go into every tool it starts.
std::vector<std::string> environmentWithoutPreload();

pid_t spawnWith(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outPath,
                const std::string& errPath, int extraFd = -1);

struct Run {
  int exitStatus = -1;  // -1 when it did not exit by itself
  int signal = 0;
  std::string out;
  std::string err;
};

// A private folder for one test, removed with it.
using TempDir = testcommon::TempDir;

// The environment for a run: the test's own config folder, no display unless
// `keepDisplay`, plus `extra`.
std::vector<std::string> environmentFor(const TempDir& dir, bool keepDisplay,
                                        const std::map<std::string, std::string>& extra = {});

// Runs glimvex with `args` and waits (at most `timeoutSeconds`, then kills it).
Run runGlimvex(const std::vector<std::string>& args, const std::vector<std::string>& env,
               double timeoutSeconds = 60);

// The same as the user `uid` (and the group of that number), without other
// groups: a rule about permissions seen where the suite runs as root.
Run runGlimvexAs(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 double timeoutSeconds = 60);

// A glimvex left running in the background; killed when destroyed.
class Running {
 public:
  // Standard output goes to `out` (a file, or /dev/fd/N of a descriptor the
  // test leaves open without FD_CLOEXEC). `launcher`, when given, runs
  // glimvex (it must exec it, as nsenter does, so that pid() stays the
  // program's).
  Running(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& out = "/dev/null", const std::vector<std::string>& launcher = {});
  ~Running();
  pid_t pid() const { return pid_; }
  // Waits for the exit; false when it is still running after `seconds`.
  bool waitExit(double seconds, int* status);
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::string errPath_;
  bool reaped_ = false;
};

// A private X server the test can kill, with one screen per entry of
// `screens` ("WxHxD"); -displayfd tells its number. display() is "" when it
// did not start.
class PrivateXvfb {
 public:
  // `extra`: more of the server's arguments ("+xinerama", "-fbdir", DIR).
  explicit PrivateXvfb(const std::vector<std::string>& screens = {"640x480x24"},
                       const std::vector<std::string>& extra = {});
  ~PrivateXvfb() { kill(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  const std::string& display() const { return display_; }
  void kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// An RGBA picture, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  bool empty() const { return width == 0; }
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  // Pixels whose colour is not black.
  long litPixels() const;
  // The same picture scaled (bilinear) to width x height.
  Picture scaled(int w, int h) const;
};

Picture loadPicture(const std::string& path);
// Mean absolute difference of the colour samples of two equal-size pictures.
double meanDifference(const Picture& a, const Picture& b);

using testcommon::fileExists;
using testcommon::listFolder;
using testcommon::readFile;

// A real photograph shipped by python-matplotlib-data.
std::string photograph();
std::string sourceDir();

}  // namespace hosttest
