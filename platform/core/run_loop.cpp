#include "platform/core/run_loop.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace glimvex {
namespace {

// The shortest interval a timer honours, in seconds.
constexpr double kMinInterval = 0.0001;

double sanitizedInterval(double interval) {
  if (!std::isfinite(interval) || interval < kMinInterval) return kMinInterval;
  return interval;
}

// Fire time number `count` (1 = the first) of a timer started at `start`, in
// units of `perSecond`. Computed from the start each time, so that rounding
// never accumulates over thousands of firings.
int64_t fireTime(int64_t start, double interval, uint64_t count, double perSecond) {
  return start + std::llround(static_cast<double>(count) * interval * perSecond);
}

}  // namespace

RunLoop::RunLoop() : alive_(std::make_shared<int>(0)) {}
RunLoop::~RunLoop() = default;

RunLoop& mainRunLoop() {
  static GLibRunLoop defaultLoop;
  return defaultLoop;
}

// ---------------------------------------------------------------------------
// GLib main loop

namespace {
// How late a wake-up may be and still count as on time. GLib waits in whole
// milliseconds, rounded up, so an idle loop wakes up to 1 ms after the due
// time; a little more covers the kernel's own wake-up latency. A firing later
// than this (a stalled loop, a slow frame) restarts the timer's schedule from
// that firing instead of crowding the next one in after it.
constexpr int64_t kWakeSlackUs = 1500;

int64_t wakeSlackUs(double interval) {
  // At most a quarter of the interval: a firing later than that is late
  // whatever the loop's own slack.
  return std::min<int64_t>(kWakeSlackUs, std::llround(interval * 1e6 / 4));
}
}  // namespace

struct GLibRunLoop::Impl {
  struct Entry {
    GSource* source = nullptr;
    double interval = 0;
    bool repeats = false;
    int64_t startUs = 0;     // where the current schedule began
    uint64_t fired = 0;      // firings since startUs
    int64_t nextUs = 0;      // when the next firing is due
    bool suspended = false;  // waiting for the rest of the loop (see yieldBeforeNext)
    bool dueNow = false;     // let through at once after such a wait
    GSource* yield = nullptr;
    std::shared_ptr<Callback> fire;
  };
  struct YieldData {
    Impl* impl;
    TimerId id;
  };
  struct TimerSource {
    GSource base;
    Impl* impl;
    TimerId id;
  };

  GMainContext* context = nullptr;
  const Clock* clock = nullptr;
  std::map<TimerId, Entry> timers;
  TimerId nextId = 1;

  bool ready(TimerId id, gint* timeoutMs) const {
    if (timeoutMs) *timeoutMs = -1;
    auto it = timers.find(id);
    if (it == timers.end()) return false;
    const Entry& e = it->second;
    if (e.dueNow) return true;
    if (e.suspended) return false;
    const int64_t left = e.nextUs - clock->nowUs();
    if (left <= 0) return true;
    // A clock that moves only when told is checked at every pass instead.
    if (timeoutMs && clock->runsByItself())
      *timeoutMs = static_cast<gint>(std::min<int64_t>((left + 999) / 1000, G_MAXINT));
    return false;
  }

  static gboolean on_prepare(GSource* source, gint* timeout) {
    auto* ts = reinterpret_cast<TimerSource*>(source);
    return ts->impl->ready(ts->id, timeout);
  }
  static gboolean on_check(GSource* source) {
    auto* ts = reinterpret_cast<TimerSource*>(source);
    return ts->impl->ready(ts->id, nullptr);
  }
  static gboolean on_dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* ts = reinterpret_cast<TimerSource*>(source);
    return ts->impl->dispatch(ts->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  static GSourceFuncs& funcs() {
    static GSourceFuncs f = {&Impl::on_prepare, &Impl::on_check, &Impl::on_dispatch, nullptr, nullptr, nullptr};
    return f;
  }

  bool dispatch(TimerId id) {
    auto it = timers.find(id);
    if (it == timers.end()) return false;
    std::shared_ptr<Callback> fire = it->second.fire;
    if (it->second.repeats) {
      Entry& e = it->second;
      const int64_t now = clock->nowUs();
      e.dueNow = false;
      if (now - e.nextUs > wakeSlackUs(e.interval)) {
        // Late: missed firings are skipped, not delivered in a burst, and the
        // next one is a whole interval away, counted from this one.
        e.startUs = now;
        e.fired = 0;
      } else {
        ++e.fired;  // on time: the schedule stays where it was, without drift
      }
      e.nextUs = fireTime(e.startUs, e.interval, e.fired + 1, 1e6);
    } else {
      forget(it);
    }
    (*fire)();
    // The callback may have cancelled its own timer.
    it = timers.find(id);
    if (it == timers.end()) return false;
    if (it->second.repeats && it->second.nextUs <= clock->nowUs()) yieldBeforeNext(it->first, it->second);
    return true;
  }

  // The callback ran past its next firing (a frame slower than the tick).
  // Firing again at once would keep this timer ready for good and starve
  // every source of lower priority (GTK's redraws, for one): instead it waits
  // for a pass of the loop in which nothing else is ready, then fires.
  void yieldBeforeNext(TimerId id, Entry& e) {
    e.suspended = true;
    if (e.yield) return;
    e.yield = g_idle_source_new();
    g_source_set_priority(e.yield, G_PRIORITY_LOW);
    g_source_set_name(e.yield, "glimvex timer yield");
    g_source_set_callback(e.yield, &Impl::on_yield, new YieldData{this, id}, [](gpointer d) {
      delete static_cast<YieldData*>(d);
    });
    g_source_attach(e.yield, context);
  }

  static gboolean on_yield(gpointer data) {
    auto* y = static_cast<YieldData*>(data);
    auto it = y->impl->timers.find(y->id);
    if (it != y->impl->timers.end()) {
      g_source_unref(it->second.yield);
      it->second.yield = nullptr;
      it->second.suspended = false;
      it->second.dueNow = true;
    }
    return G_SOURCE_REMOVE;
  }

  void forget(std::map<TimerId, Entry>::iterator it) {
    GSource* s = it->second.source;
    GSource* yield = it->second.yield;
    timers.erase(it);
    g_source_destroy(s);
    g_source_unref(s);
    if (yield) {
      g_source_destroy(yield);
      g_source_unref(yield);
    }
  }
};

GLibRunLoop::GLibRunLoop(GMainContext* context, const Clock* clock) : impl_(std::make_unique<Impl>()) {
  impl_->context = context ? g_main_context_ref(context) : nullptr;
  impl_->clock = clock ? clock : &systemClock();
}

GLibRunLoop::~GLibRunLoop() {
  while (!impl_->timers.empty()) impl_->forget(impl_->timers.begin());
  if (impl_->context) g_main_context_unref(impl_->context);
}

RunLoop::TimerId GLibRunLoop::addTimer(double interval, bool repeats, Callback fire) {
  const TimerId id = impl_->nextId++;
  GSource* s = g_source_new(&Impl::funcs(), sizeof(Impl::TimerSource));
  auto* ts = reinterpret_cast<Impl::TimerSource*>(s);
  ts->impl = impl_.get();
  ts->id = id;
  g_source_set_name(s, "glimvex timer");
  Impl::Entry e;
  e.source = s;
  e.interval = sanitizedInterval(interval);
  e.repeats = repeats;
  e.startUs = impl_->clock->nowUs();
  e.nextUs = fireTime(e.startUs, e.interval, 1, 1e6);
  e.fire = std::make_shared<Callback>(std::move(fire));
  impl_->timers.emplace(id, std::move(e));
  g_source_attach(s, impl_->context);
  return id;
}

void GLibRunLoop::cancelTimer(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it != impl_->timers.end()) impl_->forget(it);
}

bool GLibRunLoop::isScheduled(TimerId id) const { return impl_->timers.count(id) != 0; }

double GLibRunLoop::now() const { return impl_->clock->nowSeconds(); }

// ---------------------------------------------------------------------------
// Virtual time

struct VirtualRunLoop::Impl {
  struct Entry {
    double interval = 0;
    bool repeats = false;
    int64_t startNs = 0;
    uint64_t fired = 0;
    int64_t dueNs = 0;
    std::shared_ptr<Callback> fire;
  };
  int64_t nowNs = 0;
  std::map<TimerId, Entry> timers;  // ordered by id: ties fire in scheduling order
  TimerId nextId = 1;
};

VirtualRunLoop::VirtualRunLoop() : impl_(std::make_unique<Impl>()) {}
VirtualRunLoop::~VirtualRunLoop() = default;

RunLoop::TimerId VirtualRunLoop::addTimer(double interval, bool repeats, Callback fire) {
  const TimerId id = impl_->nextId++;
  Impl::Entry e;
  e.interval = sanitizedInterval(interval);
  e.repeats = repeats;
  e.startNs = impl_->nowNs;
  e.dueNs = fireTime(e.startNs, e.interval, 1, 1e9);
  e.fire = std::make_shared<Callback>(std::move(fire));
  impl_->timers.emplace(id, std::move(e));
  return id;
}

void VirtualRunLoop::cancelTimer(TimerId id) { impl_->timers.erase(id); }

bool VirtualRunLoop::isScheduled(TimerId id) const { return impl_->timers.count(id) != 0; }

double VirtualRunLoop::now() const { return static_cast<double>(impl_->nowNs) / 1e9; }

size_t VirtualRunLoop::pendingTimers() const { return impl_->timers.size(); }

void VirtualRunLoop::advance(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return;
  const int64_t target = impl_->nowNs + std::llround(seconds * 1e9);
  for (;;) {
    auto due = impl_->timers.end();
    for (auto it = impl_->timers.begin(); it != impl_->timers.end(); ++it)
      if (it->second.dueNs <= target && (due == impl_->timers.end() || it->second.dueNs < due->second.dueNs))
        due = it;
    if (due == impl_->timers.end()) break;
    Impl::Entry& e = due->second;
    impl_->nowNs = e.dueNs;
    std::shared_ptr<Callback> fire = e.fire;
    if (e.repeats) {
      ++e.fired;
      e.dueNs = fireTime(e.startNs, e.interval, e.fired + 1, 1e9);
    } else {
      impl_->timers.erase(due);
    }
    (*fire)();
  }
  impl_->nowNs = target;
}

// ---------------------------------------------------------------------------
// Timer handles

Timer::Timer(RunLoop& loop, RunLoop::TimerId id, double interval)
    : loop_(&loop), loopAlive_(loop.lifeToken()), id_(id), interval_(interval) {}

std::unique_ptr<Timer> Timer::scheduledTimer(RunLoop& loop, double interval, bool repeats,
                                             RunLoop::Callback fire) {
  const RunLoop::TimerId id = loop.addTimer(interval, repeats, std::move(fire));
  return std::unique_ptr<Timer>(new Timer(loop, id, interval));
}

Timer::~Timer() { invalidate(); }

void Timer::invalidate() {
  if (id_ && !loopAlive_.expired()) loop_->cancelTimer(id_);
  id_ = 0;
}

bool Timer::isValid() const { return id_ && !loopAlive_.expired() && loop_->isScheduled(id_); }

}  // namespace glimvex
