/*
 * Runs a session bus, PipeWire and WirePlumber as child processes around a runtime folder of their
 * own, for tests that need a live PipeWire graph. The constructor starts them in that order,
 * waiting for a sign of life from each before the next, and sets ready_ only at the end; the
 * failures it reports leave a reason in why_. Every program it starts gets fullEnvironment(),
 * which points it at this session instead of the caller's. Questions about the graph go through
 * dump(), which runs pw-dump afresh each time.
 */
#include "pipewire_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "files.h"
#include "support.h"

extern char** environ;

namespace hosttest {
namespace {



// Polls with WNOHANG every 5 ms, so the wait can be given up at the deadline. True means the child
// was reaped here, after which its pid must not be signalled or waited for again.
bool waitPid(pid_t pid, double seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status) *status = st;
      return true;
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void endPid(pid_t pid) {
  // kill() takes 0 as the caller's whole process group and -1 as every process it may signal, so a
  // pid from a failed start must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (waitPid(pid, 5, nullptr)) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outPath,
             const std::string& errPath)
    : pid_(spawnWith(args, env, outPath, errPath)) {}

Child::~Child() { stop(); }

bool Child::waitExit(double seconds, int* status) {
  // Once reaped, later calls return true at once and leave status untouched: only the call that
  // reaps fills it in.
  if (pid_ <= 0 || reaped_) return reaped_;
  reaped_ = waitPid(pid_, seconds, status);
  return reaped_;
}

bool Child::running() {
  if (pid_ <= 0 || reaped_) return false;
  // A single poll, which also reaps a child that has ended and drops its exit status.
  return !waitExit(0);
}

void Child::stop() {
  if (pid_ > 0 && !reaped_) endPid(pid_);
  // Makes a second stop(), such as the destructor's, do nothing; the kernel may have given the pid
  // to another process by then.
  reaped_ = true;
}

std::string PrivatePipeWire::missing() {
  for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pw-dump", "gst-launch-1.0"})
    if (!onPath(program)) return std::string(program) + " is not installed";
  return "";
}

PrivatePipeWire::PrivatePipeWire() {
  why_ = missing();
  if (!why_.empty()) return;
  runtime_ = dir_.file("runtime");
  if (mkdir(runtime_.c_str(), 0700) != 0) {
    why_ = "cannot make the runtime folder";
    return;
  }
  // The bus says its address on descriptor 3 once it listens.
  int fds[2];
  if (pipe(fds) != 0) return;
  bus_ = spawnWith({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, fullEnvironment(),
                   "/dev/null", dir_.file("dbus.log"), fds[1]);
  // With our copy of the write end open, the read below would never see end of file if the daemon
  // died without printing an address.
  close(fds[1]);
  char c = 0;
  while (bus_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') busAddress_ += c;
  close(fds[0]);
  if (busAddress_.empty()) {
    why_ = "the session bus did not start: " + testcommon::readFile(dir_.file("dbus.log"));
    return;
  }
  pipewire_ = new Child({"pipewire"}, fullEnvironment(), "/dev/null", dir_.file("pipewire.log"));
  const std::string socket = runtime_ + "/pipewire-0";
  // One deadline for both waits: if PipeWire's socket takes 3 seconds to appear, WirePlumber has
  // 17 left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (access(socket.c_str(), F_OK) != 0) {
    if (!pipewire_->running() || std::chrono::steady_clock::now() > deadline) {
      why_ = "pipewire did not start: " + testcommon::readFile(dir_.file("pipewire.log"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  wireplumber_ = new Child({"wireplumber"}, fullEnvironment(), "/dev/null", dir_.file("wireplumber.log"));
  // WirePlumber links the clients once it has joined.
  while (dump().find("\"WirePlumber\"") == std::string::npos) {
    if (!wireplumber_->running() || std::chrono::steady_clock::now() > deadline) {
      why_ = "wireplumber did not start: " + testcommon::readFile(dir_.file("wireplumber.log"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ready_ = true;
}

PrivatePipeWire::~PrivatePipeWire() {
  // Started last, ended first: WirePlumber is a client of PipeWire, and the bus outlives both.
  delete wireplumber_;
  delete pipewire_;
  endPid(bus_);
}

std::map<std::string, std::string> PrivatePipeWire::environment() const {
  std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime_}, {"PIPEWIRE_RUNTIME_DIR", runtime_},
                                            {"PIPEWIRE_REMOTE", "pipewire-0"}};
  if (!busAddress_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  return env;
}

std::vector<std::string> PrivatePipeWire::fullEnvironment() const {
  const std::map<std::string, std::string> ours = environment();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    // Inherited values that environment() replaces are dropped, so no key appears twice. The bus
    // address goes even while busAddress_ is still empty, as when dbus-daemon itself is started,
    // so the caller's own bus never leaks in.
    if (!ours.count(key) && key != "DBUS_SESSION_BUS_ADDRESS") env.push_back(kv);
  }
  for (const auto& [k, v] : ours) env.push_back(k + "=" + v);
  return env;
}

std::string PrivatePipeWire::dump() const {
  const std::string out = dir_.file("dump.json");
  Child d({"pw-dump"}, fullEnvironment(), out, "/dev/null");
  // pw-dump must have exited before the file is read, or the JSON could be cut short; on a
  // timeout, d's destructor ends it.
  if (!d.waitExit(20)) return "";
  return testcommon::readFile(out);
}

bool PrivatePipeWire::waitForNode(const std::string& name, bool present, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The closing quote makes the match exact: waiting for "cam" is not satisfied by "cam2".
  const std::string wanted = "\"node.name\": \"" + name + "\"";
  for (;;) {
    // Looks before checking the time, so even 0 seconds gets one dump.
    if ((dump().find(wanted) != std::string::npos) == present) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace hosttest
