// One frame of the swarm stepped in chunks by several threads at once, with
// the result of stepping bug 0, then bug 1, ... on one thread: every bug's
// state and every number drawn from the view's random state, in the same
// order.
//
// A bug's step reads nothing of the other bugs; what they share is the
// random state. So each chunk is first stepped with a DrawProbe in place of
// the random state: a bug that asked for no number has taken its real step.
// The few that did (a happy bug's timer running out, a bug on the edge) are
// put back as they were and stepped again, with the real numbers, once every
// earlier chunk is through: settle() goes through the chunks in order.
//
// The frame lock is not taken per bug: the caller holds it for the frame.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "simulation/Bug.h"
#include "simulation/BugBatch.h"

class BugWorld;

namespace glimvex {

class OrderedSteps {
 public:
  static constexpr int32_t kChunk = 512;

  // `world` (not owned) must outlive this.
  explicit OrderedSteps(BugWorld& world);

  // Starts a frame of the world's active bugs. No chunk may be in hand.
  void begin();
  BugWorld& world() const { return world_; }
  int32_t bugs() const { return bugs_; }
  size_t chunks() const { return chunks_; }
  // Bugs [first, last) of chunk `c`.
  int32_t first(size_t c) const { return static_cast<int32_t>(c) * kChunk; }
  int32_t last(size_t c) const { return std::min(bugs_, first(c) + kChunk); }

  // Steps chunk `c` and records each bug that took its step into `slots`
  // (one per bug, by id; BugInstance plus whether it is drawn). The bugs
  // left for settle() are listed by waiting(c). Any thread, each chunk once.
  void step(size_t c, BugInstance* slots, uint8_t* drawn);
  // The ids step(c) left for settle(c), in order.
  const int32_t* waiting(size_t c, size_t* count) const;
  // Steps and records the waiting bugs of chunk `c` with the real numbers.
  // In chunk order, one thread at a time, each after its step(c).
  void settle(size_t c, BugInstance* slots, uint8_t* drawn);

 private:
  BugWorld& world_;
  int32_t bugs_ = 0;
  size_t chunks_ = 0;
  std::vector<int32_t> waiting_;    // chunk c's waiting ids from c * kChunk on
  std::vector<uint32_t> waitingCount_;
};

}  // namespace glimvex
