// Stop requests from outside: the signals a terminal, a desktop session or a
// job control tool sends to end a program (SIGINT, SIGTERM, SIGHUP, SIGUSR1/2,
// SIGALRM, SIGVTALRM, SIGXCPU, SIGPWR). SIGQUIT is left alone on purpose: it
// keeps its core dump for whoever asks for one. Once they are caught, any of
// them only records that a stop was asked for. Every front end stops this
// one way: the window's main loop watches stopSignalFd() (StopSignalWatch),
// and long waits (a FIFO whose reader does not read, an encoder to finish)
// poll it beside what they wait for, so that a stop ends them at once on
// whichever thread the signal landed.
#pragma once

#include <functional>

namespace glimvex {

// Installs the handlers (idempotent) and forgets an earlier request: the
// pipe behind stopSignalFd() is emptied, so it is readable again only after
// the next signal. Call it while the process is still single-threaded: a slow
// open() of a FIFO on the main thread is then interrupted too (no SA_RESTART).
void catchStopSignals();

// The signal that asked for a stop, or 0. Safe from any thread.
int stopSignal();

// Readable once a stop has been asked for (poll() it for POLLIN); -1 before
// catchStopSignals().
int stopSignalFd();

// Calls `stop(signal)` from the default GLib main context once a stop has
// been asked for (at its next pass when one already was), then no more;
// catchStopSignals() must have been called. Gone with the watch.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void(int signal)> stop);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  void fire();
  std::function<void(int)> stop_;
  unsigned source_ = 0;
};

}  // namespace glimvex
