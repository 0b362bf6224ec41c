/*
 * Supplies the shared system clock and the step in seconds of the hand-moved one.
 */
#include "platform/core/clock.h"

#include <time.h>

#include <cmath>

namespace glimvex {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t nowUs() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }
  bool runsByItself() const override { return true; }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

void ManualClock::advance(double seconds) {
  // llround has no usable result for NaN or infinity. A step of 0.0000004 s rounds to 0 and moves
  // nothing.
  if (!std::isfinite(seconds) || seconds <= 0) return;
  advanceUs(std::llround(seconds * 1e6));
}

}  // namespace glimvex
