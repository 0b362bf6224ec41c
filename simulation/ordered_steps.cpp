/*
 * Carries a frame from begin through step for each chunk to settle in chunk order. Each chunk has
 * its own slice of waiting_ and its own count, so steps of different chunks write no common
 * element there.
 */
#include "simulation/ordered_steps.h"

#include "simulation/BugWorld.h"

namespace glimvex {

OrderedSteps::OrderedSteps(BugWorld& world)
    : world_(world),
      waiting_(static_cast<size_t>(kMaxBugs)),
      waitingCount_(static_cast<size_t>(kMaxBugs / kChunk + 1)) {}

void OrderedSteps::begin() {
  bugs_ = std::min(world_.activeBugs(), static_cast<int32_t>(world_.bugs().size()));
  if (bugs_ < 0) bugs_ = 0;
  // Rounds up: 1000 bugs make 2 chunks, the second ending at 1000.
  chunks_ = static_cast<size_t>((bugs_ + kChunk - 1) / kChunk);
}

void OrderedSteps::step(size_t c, BugInstance* slots, uint8_t* drawn) {
  const ParameterTable& t = world_.table();
  std::vector<Bug>& bugs = world_.bugs();
  uint32_t waiting = 0;
  int32_t* list = waiting_.data() + c * kChunk;
  for (int32_t i = first(c), end = last(c); i < end; ++i) {
    Bug& bug = bugs[static_cast<size_t>(i)];
    const Bug before = bug;
    DrawProbe probe;
    bug.update(t, probe, false);
    if (probe.drew) {
      // The probe's numbers are not the real ones, so the whole trial step is undone.
      bug = before;
      list[waiting++] = i;
      // Stays 0 until settle writes the real answer.
      drawn[i] = 0;
    } else {
      drawn[i] = bug.record(t, slots[i]) ? 1 : 0;
    }
  }
  waitingCount_[c] = waiting;
}

const int32_t* OrderedSteps::waiting(size_t c, size_t* count) const {
  *count = waitingCount_[c];
  return waiting_.data() + c * kChunk;
}

void OrderedSteps::settle(size_t c, BugInstance* slots, uint8_t* drawn) {
  const ParameterTable& t = world_.table();
  std::vector<Bug>& bugs = world_.bugs();
  size_t count = 0;
  const int32_t* ids = waiting(c, &count);
  for (size_t k = 0; k < count; ++k) {
    Bug& bug = bugs[static_cast<size_t>(ids[k])];
    // Drawing in id order here keeps the random sequence that of a single thread.
    bug.update(t, t.random, false);
    drawn[ids[k]] = bug.record(t, slots[ids[k]]) ? 1 : 0;
  }
}

}  // namespace glimvex
