#include "platform/run_loop.h"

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

TEST(GLibRunLoop, RepeatingTimerFiresNeverEarlyUntilCancelled) {
  GMainContext* ctx = g_main_context_new();
  {
    GLibRunLoop loop(ctx);
    const double start = loop.now();
    std::vector<double> at;
    auto t = Timer::scheduledTimer(loop, 1.0 / 15.0, true, [&] { at.push_back(loop.now()); });
    while (at.size() < 3) g_main_context_iteration(ctx, TRUE);
    for (size_t k = 0; k < at.size(); ++k) EXPECT_GE(at[k] - start, double(k + 1) / 15.0 - 1e-6);
    t->invalidate();
    EXPECT_FALSE(t->isValid());
    // Nothing is left for the context to dispatch.
    EXPECT_FALSE(g_main_context_pending(ctx));
    EXPECT_EQ(at.size(), 3u);
  }
  g_main_context_unref(ctx);
}

TEST(GLibRunLoop, OneShotAndCancelFromCallback) {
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
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(a->isValid());
    EXPECT_FALSE(b->isValid());
    EXPECT_FALSE(g_main_context_pending(ctx));
  }
  g_main_context_unref(ctx);
}

// A source of GTK's redraw priority, due every `interval` seconds: the window
// work that an animation slower than its tick must not starve.
struct RedrawLike {
  RedrawLike(GMainContext* ctx, double interval) : interval(interval) {
    source = g_timeout_source_new(static_cast<guint>(interval * 1000));
    g_source_set_priority(source, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
          ++static_cast<RedrawLike*>(self)->served;
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(source, ctx);
  }
  ~RedrawLike() {
    g_source_destroy(source);
    g_source_unref(source);
  }
  double interval;
  GSource* source;
  int served = 0;
};

TEST(GLibRunLoop, ATimerSlowerThanItsIntervalLetsLowerPrioritiesRunBetweenFirings) {
  GMainContext* ctx = g_main_context_new();
  {
    GLibRunLoop loop(ctx);
    RedrawLike redraw(ctx, 0.002);
    std::vector<int> servedBefore;  // redraws served before each firing
    auto t = Timer::scheduledTimer(loop, 0.005, true, [&] {
      servedBefore.push_back(redraw.served);
      g_usleep(15000);  // a frame three ticks long: the redraw falls due meanwhile
    });
    while (servedBefore.size() < 12) g_main_context_iteration(ctx, TRUE);
    t->invalidate();
    for (size_t k = 1; k < servedBefore.size(); ++k)
      EXPECT_GT(servedBefore[k], servedBefore[k - 1]) << "no redraw between firings " << k - 1 << " and " << k;
  }
  g_main_context_unref(ctx);
}

TEST(GLibRunLoop, AStallIsNotFollowedByABurstOfLateFirings) {
  GMainContext* ctx = g_main_context_new();
  {
    GLibRunLoop loop(ctx);
    const double interval = 0.004;
    std::vector<double> at;
    auto t = Timer::scheduledTimer(loop, interval, true, [&] {
      at.push_back(loop.now());
      if (at.size() == 2) g_usleep(100000);  // 25 intervals missed
    });
    while (at.size() < 8) g_main_context_iteration(ctx, TRUE);
    t->invalidate();
    // After the stall at most one firing comes at once; the rest keep their
    // distance (a busy machine only makes them later).
    for (size_t k = 3; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], interval * 0.5) << k;
  }
  g_main_context_unref(ctx);
}

}  // namespace
}  // namespace glimvex
