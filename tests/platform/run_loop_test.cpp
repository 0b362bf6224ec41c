#include "platform/core/run_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace glimvex {
namespace {

TEST(VirtualRunLoop, RefreshAtFifteenPerSecondMeetsTicksOfFortyPerSecond) {
  VirtualRunLoop loop;
  std::vector<double> fired;
  auto timer = Timer::scheduledTimer(loop, 1.0 / 15.0, true, [&] { fired.push_back(loop.now()); });
  for (int tick = 1; tick <= 8; ++tick) loop.advance(0.025);
  // 8 ticks are 0.2 s: the third refresh is due on the eighth tick, not after it.
  ASSERT_EQ(fired.size(), 3u);
  for (size_t k = 0; k < fired.size(); ++k) EXPECT_NEAR(fired[k], double(k + 1) / 15.0, 1e-9);
  // Fifteen seconds of ticks: exactly 225 refreshes, no drift.
  for (int tick = 9; tick <= 600; ++tick) loop.advance(0.025);
  EXPECT_EQ(fired.size(), 225u);
  EXPECT_NEAR(fired.back(), 15.0, 1e-9);
  EXPECT_DOUBLE_EQ(timer->timeInterval(), 1.0 / 15.0);
}

TEST(VirtualRunLoop, FiresEarliestFirstAndTiesInSchedulingOrder) {
  VirtualRunLoop loop;
  std::vector<int> order;
  auto late = Timer::scheduledTimer(loop, 0.3, false, [&] { order.push_back(3); });
  auto tieA = Timer::scheduledTimer(loop, 0.2, false, [&] { order.push_back(1); });
  auto tieB = Timer::scheduledTimer(loop, 0.2, false, [&] { order.push_back(2); });
  auto early = Timer::scheduledTimer(loop, 0.1, false, [&] { order.push_back(0); });
  loop.advance(1.0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_DOUBLE_EQ(loop.now(), 1.0);
}

TEST(VirtualRunLoop, OneShotFiresOnceAndIsThenInvalid) {
  VirtualRunLoop loop;
  int n = 0;
  auto t = Timer::scheduledTimer(loop, 0.5, false, [&] { ++n; });
  EXPECT_TRUE(t->isValid());
  loop.advance(0.49);
  EXPECT_EQ(n, 0);
  loop.advance(0.01);
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(t->isValid());
  loop.advance(5);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(VirtualRunLoop, InvalidateStopsFiringAlsoFromInsideTheCallback) {
  VirtualRunLoop loop;
  int n = 0;
  std::unique_ptr<Timer> t;
  t = Timer::scheduledTimer(loop, 0.1, true, [&] {
    if (++n == 2) t->invalidate();
  });
  loop.advance(1.0);
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(t->isValid());
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(VirtualRunLoop, DestroyingTheHandleCancels) {
  VirtualRunLoop loop;
  int n = 0;
  auto t = Timer::scheduledTimer(loop, 0.1, true, [&] { ++n; });
  loop.advance(0.25);
  t.reset();
  loop.advance(1.0);
  EXPECT_EQ(n, 2);
}

TEST(VirtualRunLoop, TimerScheduledByACallbackJoinsTheSameAdvance) {
  VirtualRunLoop loop;
  std::vector<double> at;
  std::unique_ptr<Timer> second;
  auto first = Timer::scheduledTimer(loop, 0.1, false, [&] {
    second = Timer::scheduledTimer(loop, 0.2, false, [&] { at.push_back(loop.now()); });
  });
  loop.advance(0.5);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0], 0.3, 1e-9);
}

TEST(VirtualRunLoop, RejectsBackwardsTimeAndClampsSillyIntervals) {
  VirtualRunLoop loop;
  loop.advance(1.0);
  loop.advance(-3.0);
  loop.advance(std::nan(""));
  EXPECT_DOUBLE_EQ(loop.now(), 1.0);
  int n = 0;
  auto t = Timer::scheduledTimer(loop, 0.0, true, [&] { ++n; });
  auto u = Timer::scheduledTimer(loop, -1.0, true, [&] { ++n; });
  loop.advance(0.001);  // the shortest interval is 0.1 ms: 10 firings each
  EXPECT_EQ(n, 20);
}

TEST(RunLoop, TimerOutlivingItsLoopIsHarmless) {
  std::unique_ptr<Timer> t;
  {
    VirtualRunLoop loop;
    t = Timer::scheduledTimer(loop, 0.1, true, [] {});
    EXPECT_TRUE(t->isValid());
  }
  EXPECT_FALSE(t->isValid());
  t->invalidate();
}

// A GLib run loop on a private context and a clock that moves only when the
// test moves it: every distance in time below is exact, whatever the load.
class DrivenGLibLoop : public ::testing::Test {
 protected:
  DrivenGLibLoop() : ctx_(g_main_context_new()), loop_(std::make_unique<GLibRunLoop>(ctx_, &clock_)) {}
  ~DrivenGLibLoop() override {
    loop_.reset();
    g_main_context_unref(ctx_);
  }
  // One pass of the loop without waiting; true when something was dispatched.
  bool pass() { return g_main_context_iteration(ctx_, FALSE); }
  // Everything that is ready now, including what it makes ready.
  void settle() {
    for (int guard = 0; guard < 1000 && pass(); ++guard) {
    }
  }
  // Moves the clock on in steps of `stepUs`, running the loop after each.
  void runFor(int64_t us, int64_t stepUs = 100) {
    for (int64_t t = 0; t < us; t += stepUs) {
      clock_.advanceUs(stepUs);
      settle();
    }
  }
  double nowMs() const { return static_cast<double>(clock_.nowUs()) / 1000.0; }

  ManualClock clock_;
  GMainContext* ctx_;
  std::unique_ptr<GLibRunLoop> loop_;
};

TEST_F(DrivenGLibLoop, RepeatingTimerFiresOnItsScheduleNeverEarlyUntilCancelled) {
  std::vector<int64_t> at;
  auto t = Timer::scheduledTimer(*loop_, 1.0 / 15.0, true, [&] { at.push_back(clock_.nowUs()); });
  clock_.advanceUs(66666);  // 1 us before the first firing
  settle();
  EXPECT_TRUE(at.empty()) << "fired early";
  clock_.advanceUs(1);
  settle();
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0], 66667);
  // Woken a little late each time (as GLib's millisecond waits wake it), the
  // timer still keeps its schedule: 15 s later the 225th firing is due at 15 s.
  while (at.size() < 225) {
    clock_.advanceUs(1000);
    settle();
  }
  for (size_t k = 0; k < at.size(); ++k) {
    const int64_t due = std::llround(double(k + 1) / 15.0 * 1e6);
    EXPECT_GE(at[k], due) << k;
    EXPECT_LT(at[k] - due, 1000) << "drifted at firing " << k;
  }
  t->invalidate();
  EXPECT_FALSE(t->isValid());
  runFor(1000000, 10000);
  EXPECT_EQ(at.size(), 225u);
  EXPECT_FALSE(g_main_context_pending(ctx_));  // nothing left to dispatch
}

TEST_F(DrivenGLibLoop, AStallIsFollowedByOneLateFiringAndThenAWholeInterval) {
  std::vector<int64_t> at;
  auto t = Timer::scheduledTimer(*loop_, 0.004, true, [&] {
    at.push_back(clock_.nowUs());
    if (at.size() == 2) clock_.advanceUs(101500);  // this firing stalls the loop: 25 intervals and a bit
  });
  runFor(130000);
  t->invalidate();
  ASSERT_GE(at.size(), 6u);
  EXPECT_EQ(at[0], 4000);
  EXPECT_EQ(at[1], 8000);
  // Once the stall ends, one firing comes at once, not one per missed tick...
  EXPECT_EQ(at[2], 109500);
  // ...and the next a whole interval after it, not at the old schedule's
  // 112 ms; from there the schedule runs on from the late firing.
  for (size_t k = 3; k < at.size(); ++k) EXPECT_EQ(at[k], 109500 + 4000 * int64_t(k - 2)) << k;
}

TEST_F(DrivenGLibLoop, ALoopThatWokeLateFiresOnceThenAWholeIntervalLater) {
  // The same, with the stall outside the timer (another source, a blocked
  // main loop): the clock jumps between two passes of the loop.
  std::vector<int64_t> at;
  auto t = Timer::scheduledTimer(*loop_, 0.004, true, [&] { at.push_back(clock_.nowUs()); });
  runFor(8000);
  ASSERT_EQ(at.size(), 2u);
  clock_.advanceUs(98900);  // 106.9 ms: the old schedule's next firing would be at 108
  settle();
  runFor(12000);
  t->invalidate();
  ASSERT_EQ(at.size(), 6u);
  EXPECT_EQ(at[2], 106900);
  EXPECT_EQ(at[3], 110900);
  EXPECT_EQ(at[4], 114900);
  EXPECT_EQ(at[5], 118900);
}

TEST_F(DrivenGLibLoop, AWakeUpWithinTheSlackKeepsTheScheduleALaterOneRestartsIt) {
  struct Case {
    int64_t intervalUs;
    int64_t lateUs;      // how late the first firing is dispatched
    int64_t secondAtUs;  // when the second firing is due
  };
  const Case cases[] = {
      {25000, 0, 50000},       // on time
      {25000, 1000, 50000},    // GLib's millisecond rounding: still on time
      {25000, 1500, 50000},    // the edge of the slack
      {25000, 1600, 51600},    // late: a whole interval from the late firing
      {25000, 30000, 80000},   // very late
      // A short interval gets a quarter of itself, less than the loop's
      // slack: 1.2 ms late on a 4 ms timer is late.
      {4000, 1000, 8000},      // the edge of its quarter
      {4000, 1200, 9200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.intervalUs << " us, " << c.lateUs << " us late");
    ManualClock clock;
    GMainContext* ctx = g_main_context_new();
    {
      GLibRunLoop loop(ctx, &clock);
      std::vector<int64_t> at;
      auto t = Timer::scheduledTimer(loop, c.intervalUs / 1e6, true, [&] { at.push_back(clock.nowUs()); });
      clock.advanceUs(c.intervalUs + c.lateUs);
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      ASSERT_EQ(at.size(), 1u);
      clock.advanceUs(c.secondAtUs - clock.nowUs() - 1);
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      EXPECT_EQ(at.size(), 1u) << "the second firing came early";
      clock.advanceUs(1);
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      ASSERT_EQ(at.size(), 2u);
      EXPECT_EQ(at[1], c.secondAtUs);
    }
    g_main_context_unref(ctx);
  }
}

// A source at GTK's redraw priority that, like GTK's frame clock, becomes
// ready when a redraw has been asked for: the window work that an animation
// slower than its tick must not starve.
struct QueuedRedraw {
  struct Source {
    GSource base;
    QueuedRedraw* self;
  };
  explicit QueuedRedraw(GMainContext* ctx) {
    static GSourceFuncs funcs = {
        [](GSource* s, gint* timeout) -> gboolean {
          *timeout = -1;
          return reinterpret_cast<Source*>(s)->self->queued;
        },
        [](GSource* s) -> gboolean { return reinterpret_cast<Source*>(s)->self->queued; },
        [](GSource* s, GSourceFunc, gpointer) -> gboolean {
          QueuedRedraw* self = reinterpret_cast<Source*>(s)->self;
          self->queued = false;
          ++self->served;
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->self = this;
    g_source_set_priority(source, G_PRIORITY_HIGH_IDLE + 20);
    g_source_attach(source, ctx);
  }
  ~QueuedRedraw() {
    g_source_destroy(source);
    g_source_unref(source);
  }
  GSource* source;
  bool queued = false;
  int served = 0;
};

TEST_F(DrivenGLibLoop, ATimerSlowerThanItsIntervalLetsLowerPrioritiesRunBetweenFirings) {
  QueuedRedraw redraw(ctx_);
  std::vector<int> servedBefore;  // redraws served before each firing
  std::vector<int64_t> at;
  auto t = Timer::scheduledTimer(*loop_, 0.005, true, [&] {
    servedBefore.push_back(redraw.served);
    at.push_back(clock_.nowUs());
    redraw.queued = true;
    clock_.advanceUs(15000);  // a frame three ticks long
  });
  clock_.advanceUs(5000);
  for (int guard = 0; guard < 200 && servedBefore.size() < 12; ++guard) pass();
  t->invalidate();
  ASSERT_EQ(servedBefore.size(), 12u) << "the timer stopped firing";
  for (size_t k = 1; k < servedBefore.size(); ++k) {
    EXPECT_EQ(servedBefore[k], servedBefore[k - 1] + 1) << "no redraw between firings " << k - 1 << " and " << k;
    // Each slow frame is followed by the next at once, never by a burst.
    EXPECT_EQ(at[k] - at[k - 1], 15000) << k;
  }
}

// Real time, to show the driven tests above describe the loop a program
// runs: timers on GLib's own clock fire and cancel (counts only).
TEST(GLibRunLoop, OneShotAndCancelFromCallbackOnTheSystemClock) {
  GMainContext* ctx = g_main_context_new();
  {
    GLibRunLoop loop(ctx);
    int once = 0, repeat = 0;
    auto a = Timer::scheduledTimer(loop, 0.001, false, [&] { ++once; });
    std::unique_ptr<Timer> b;
    b = Timer::scheduledTimer(loop, 0.002, true, [&] {
      if (++repeat == 3) b->invalidate();
    });
    while (repeat < 3) g_main_context_iteration(ctx, TRUE);
    while (once == 0) g_main_context_iteration(ctx, TRUE);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeat, 3);
    EXPECT_FALSE(a->isValid());
    EXPECT_FALSE(b->isValid());
    EXPECT_FALSE(g_main_context_pending(ctx));
  }
  g_main_context_unref(ctx);
}

}  // namespace
}  // namespace glimvex
