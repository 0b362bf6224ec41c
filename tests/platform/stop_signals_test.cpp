// The stop signals: what a signal records, the pipe that wakes waits and the
// main loop, and a re-arm that forgets an earlier stop.
#include <gtest/gtest.h>

#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include "platform/core/stop_signals.h"

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Every pass the default context has ready, without blocking.
void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(StopSignals, ASignalIsRecordedOnceAndAReArmForgetsItAndEmptiesThePipe) {
  glimvex::catchStopSignals();
  const int fd = glimvex::stopSignalFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(glimvex::stopSignal(), 0);
  EXPECT_FALSE(readable(fd));

  // From another thread, as the kernel may deliver it: the first one counts.
  std::thread([] { ::kill(::getpid(), SIGUSR1); }).join();
  ::raise(SIGTERM);
  EXPECT_EQ(glimvex::stopSignal(), SIGUSR1);
  EXPECT_TRUE(readable(fd));

  // Re-armed: nothing asked for, and nothing left in the pipe to wake a wait
  // (two signals wrote two bytes).
  glimvex::catchStopSignals();
  EXPECT_EQ(glimvex::stopSignalFd(), fd);
  EXPECT_EQ(glimvex::stopSignal(), 0);
  EXPECT_FALSE(readable(fd)) << "the re-armed pipe still says a stop was asked for";

  // ... and it works again.
  ::raise(SIGHUP);
  EXPECT_EQ(glimvex::stopSignal(), SIGHUP);
  EXPECT_TRUE(readable(fd));
  glimvex::catchStopSignals();
}

TEST(StopSignals, TheWatchCallsOnceFromTheMainLoopAlsoForAStopAskedForBeforeIt) {
  glimvex::catchStopSignals();
  std::vector<int> seen;
  {
    glimvex::StopSignalWatch watch([&](int sig) { seen.push_back(sig); });
    settle();
    EXPECT_TRUE(seen.empty());
    ::raise(SIGINT);
    settle();
    ::raise(SIGTERM);
    settle();
  }
  EXPECT_EQ(seen, std::vector<int>{SIGINT});

  // A watch made after the stop is told at its first pass.
  seen.clear();
  {
    glimvex::StopSignalWatch late([&](int sig) { seen.push_back(sig); });
    settle();
  }
  EXPECT_EQ(seen, std::vector<int>{SIGINT});

  // Re-armed, a new watch waits for the next signal.
  glimvex::catchStopSignals();
  seen.clear();
  {
    glimvex::StopSignalWatch watch([&](int sig) { seen.push_back(sig); });
    settle();
    EXPECT_TRUE(seen.empty()) << "the re-armed pipe woke the loop";
    ::raise(SIGPWR);
    settle();
  }
  EXPECT_EQ(seen, std::vector<int>{SIGPWR});

  // A watch that is gone is never called.
  glimvex::catchStopSignals();
  seen.clear();
  { glimvex::StopSignalWatch gone([&](int sig) { seen.push_back(sig); }); }
  ::raise(SIGTERM);
  settle();
  EXPECT_TRUE(seen.empty());
  glimvex::catchStopSignals();
}

TEST(StopSignals, SigquitKeepsItsDefaultAction) {
  glimvex::catchStopSignals();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGQUIT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
