#include "platform/core/stop_signals.h"

#include <fcntl.h>
#include <glib-unix.h>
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

// Written by the handler on whichever thread the signal lands, read by the
// main thread and by writers on threads of their own: an atomic, and one
// without a lock, since only that is safe to touch in a signal handler.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be usable in a signal handler");
std::atomic<int> gReadFd{-1};
std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the stop pipe must be usable in a signal handler");

void onStop(int sig) {
  const int saved = errno;
  int none = 0;
  gSignal.compare_exchange_strong(none, sig);
  // One byte is enough: readers only poll for "readable" and never drain it.
  const int fd = gWriteFd.load();
  if (fd >= 0) (void)!::write(fd, "", 1);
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

int stopSignal() { return gSignal.load(); }

int stopSignalFd() { return gReadFd.load(); }

StopSignalWatch::StopSignalWatch(std::function<void(int)> stop) : stop_(std::move(stop)) {
  const int fd = stopSignalFd();
  if (fd < 0) return;
  source_ = g_unix_fd_add(
      fd, G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<StopSignalWatch*>(self)->fire();
        return G_SOURCE_REMOVE;
      },
      this);
}

StopSignalWatch::~StopSignalWatch() {
  if (source_) g_source_remove(source_);
}

void StopSignalWatch::fire() {
  // Once: the pipe stays readable until the next catchStopSignals().
  source_ = 0;
  if (stop_) stop_(stopSignal());
}

}  // namespace glimvex
