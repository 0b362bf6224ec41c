// A PipeWire of the test's own: a session bus, the pipewire daemon and the
// WirePlumber session manager under a private runtime folder, with nothing
// of the user's desktop in reach. The programs a test starts get its
// environment(); all three daemons end with the object, by their ids.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace hosttest {

// A program started with an environment of its own, its output in files;
// ended (SIGTERM, then SIGKILL) and reaped when destroyed.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outPath,
        const std::string& errPath);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Waits for the exit; false when it still runs after `seconds`.
  bool waitExit(double seconds, int* status = nullptr);
  bool running();
  void stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class PrivatePipeWire {
 public:
  PrivatePipeWire();
  ~PrivatePipeWire();
  PrivatePipeWire(const PrivatePipeWire&) = delete;
  PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

  // What is missing on this machine for a PipeWire of our own ("" when
  // nothing is): the tests skip with it.
  static std::string missing();
  // Up and ready for clients; why() says what went wrong otherwise.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  // The variables that lead a client to this PipeWire.
  std::map<std::string, std::string> environment() const;
  // The environment() on top of this process's.
  std::vector<std::string> fullEnvironment() const;
  // pw-dump's JSON of every object now.
  std::string dump() const;
  // Waits (up to `seconds`) until pw-dump shows a node named `name`, or none
  // when `present` is false.
  bool waitForNode(const std::string& name, bool present, double seconds) const;

 private:
  testcommon::TempDir dir_{"glimvex-pipewire"};
  std::string runtime_;
  std::string busAddress_;
  pid_t bus_ = -1;
  Child* pipewire_ = nullptr;
  Child* wireplumber_ = nullptr;
  bool ready_ = false;
  std::string why_;
};

}  // namespace hosttest
