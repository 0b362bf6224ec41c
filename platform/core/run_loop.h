// Timers on the main run loop: repeating or one-shot, cancellable, with
// intervals in seconds as doubles (1/15 s stays 1/15 s; nothing rounds it to
// whole milliseconds).
//
// Two loops stand behind the same interface:
//   - GLibRunLoop fires timers from a GMainContext (the default one: the
//     same loop that serves X11 events, GTK and GStreamer's bus);
//   - VirtualRunLoop keeps a clock of its own that the host or a test moves
//     on with advance(seconds); due timers fire in time order inside advance.
// Code that schedules timers is handed its loop (the module gets it from the
// host in its ModuleConfig); mainRunLoop() is the GLib loop where none is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/clock.h"

typedef struct _GMainContext GMainContext;

namespace glimvex {

class RunLoop {
 public:
  using TimerId = uint64_t;
  using Callback = std::function<void()>;

  RunLoop();
  virtual ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Schedules `fire` after `interval` seconds (then every `interval` seconds
  // when `repeats`). A non-positive or non-finite interval is taken as 0.1 ms,
  // the shortest interval the timers honour. Returns a non-zero id.
  virtual TimerId addTimer(double interval, bool repeats, Callback fire) = 0;
  // Stops a timer; unknown or already finished ids are ignored. Safe to call
  // from inside the timer's own callback.
  virtual void cancelTimer(TimerId id) = 0;
  // True while the timer can still fire.
  virtual bool isScheduled(TimerId id) const = 0;
  // The loop's clock in seconds (monotonic; its zero is arbitrary).
  virtual double now() const = 0;

  // Lets timers outlive their loop safely: a timer checks this before it
  // talks to the loop again.
  std::weak_ptr<void> lifeToken() const { return alive_; }

 private:
  std::shared_ptr<int> alive_;
};

// The GLib loop on the default main context, for code that was given no loop.
RunLoop& mainRunLoop();

// Timers dispatched by a GLib main context through one GSource per timer.
//
// A repeating timer keeps its schedule from its start without drift while it
// fires on time (within the loop's wake-up slack of about a millisecond).
// A firing later than that (a stalled loop) skips what it missed and starts
// the schedule again from itself, so the next firing is a whole interval
// after it. A callback that runs past its own next firing (a frame slower
// than the tick) lets a pass of the loop with nothing else ready go by before
// the timer fires again, so lower priorities (GTK's redraws) are never starved.
class GLibRunLoop final : public RunLoop {
 public:
  // null means the default main context, and the system's monotonic clock.
  // A clock that does not run by itself (a test's ManualClock) is checked at
  // every pass of the context: iterate it without blocking.
  explicit GLibRunLoop(GMainContext* context = nullptr, const Clock* clock = nullptr);
  ~GLibRunLoop() override;

  TimerId addTimer(double interval, bool repeats, Callback fire) override;
  void cancelTimer(TimerId id) override;
  bool isScheduled(TimerId id) const override;
  double now() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A clock that only moves when told to. Fire times are kept in whole
// nanoseconds from the timer's start, so 0.025 s ticks and a 1/15 s timer meet
// exactly where they should (the third refresh lands on the eighth tick).
class VirtualRunLoop final : public RunLoop {
 public:
  VirtualRunLoop();
  ~VirtualRunLoop() override;

  TimerId addTimer(double interval, bool repeats, Callback fire) override;
  void cancelTimer(TimerId id) override;
  bool isScheduled(TimerId id) const override;
  double now() const override;

  // Moves the clock on by `seconds`, firing every timer that falls due on the
  // way, earliest first (timers due at the same instant fire in the order
  // they were scheduled). Timers scheduled by a callback join in if they fall
  // due before the end. Negative or non-finite values do nothing.
  void advance(double seconds);
  // Number of timers still scheduled.
  size_t pendingTimers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A handle on one scheduled timer of a run loop that
// cancels it when invalidated or destroyed.
class Timer {
 public:
  static std::unique_ptr<Timer> scheduledTimer(RunLoop& loop, double interval, bool repeats,
                                               RunLoop::Callback fire);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void invalidate();
  bool isValid() const;
  double timeInterval() const { return interval_; }

 private:
  Timer(RunLoop& loop, RunLoop::TimerId id, double interval);

  RunLoop* loop_;
  std::weak_ptr<void> loopAlive_;
  RunLoop::TimerId id_;
  double interval_;
};

}  // namespace glimvex
