#include "platform/core/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace glimvex {
namespace {

// Every signal whose default action ends the program and that someone other
// than the kernel's fault handling sends: a closed terminal or a logout
// (SIGHUP), kill's default (SIGTERM), ^C, timers and CPU limits set by a job
// runner. SIGQUIT keeps its core dump; SIGPROF belongs to profilers; SIGXFSZ
// is ignored so that a too-large file is reported as a failed write.
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, SIGPWR, 0};

volatile std::sig_atomic_t gSignal = 0;
std::atomic<int> gReadFd{-1};
int gWriteFd = -1;

void onStop(int sig) {
  const int saved = errno;
  if (!gSignal) gSignal = sig;
  // One byte is enough: readers only poll for "readable" and never drain it.
  if (gWriteFd >= 0) (void)!::write(gWriteFd, "", 1);
  errno = saved;
}

}  // namespace

void catchStopSignals() {
  if (gReadFd.load() < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gWriteFd = fds[1];
      gReadFd = fds[0];
    }
  } else {
    char drain[64];
    while (::read(gReadFd.load(), drain, sizeof drain) > 0) {
    }
  }
  gSignal = 0;
  struct sigaction action {};
  action.sa_handler = onStop;
  sigfillset(&action.sa_mask);
  for (const int* s = kSignals; *s; ++s) sigaction(*s, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

int stopSignal() { return gSignal; }

int stopSignalFd() { return gReadFd.load(); }

}  // namespace glimvex
