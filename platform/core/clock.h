// Monotonic time for the run loop and the camera's watchdogs.
//
// Programs use systemClock() (CLOCK_MONOTONIC, the clock GLib's main loop
// waits on). Tests hand in a ManualClock, which moves only when told, so that
// what they assert about time holds however busy the machine is.
#pragma once

#include <atomic>
#include <cstdint>

namespace glimvex {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds; the zero is arbitrary.
  virtual int64_t nowUs() const = 0;
  double nowSeconds() const { return static_cast<double>(nowUs()) / 1e6; }
  // False for a clock that moves only when told: nobody can wait for it to
  // reach a time, only check whether it has.
  virtual bool runsByItself() const = 0;
};

// CLOCK_MONOTONIC in microseconds.
Clock& systemClock();

// A clock that stands still until advanced. Safe to read from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startUs = 0) : nowUs_(startUs) {}
  int64_t nowUs() const override { return nowUs_.load(std::memory_order_acquire); }
  bool runsByItself() const override { return false; }

  // Moves on by `seconds` (rounded to whole microseconds); negative or
  // non-finite values do nothing.
  void advance(double seconds);
  void advanceUs(int64_t us) {
    if (us > 0) nowUs_.fetch_add(us, std::memory_order_acq_rel);
  }

 private:
  std::atomic<int64_t> nowUs_;
};

}  // namespace glimvex
