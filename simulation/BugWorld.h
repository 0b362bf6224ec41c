// The swarm world: all 40000 bugs, created once in id order; each frame steps
// and draws the active ones (ids below NUM_BUG_NOW).
#pragma once

#include <functional>
#include <vector>

#include "simulation/Bug.h"

class BugWorld {
 public:
  // Needs winSize: the bugs start at the world's centre.
  BugWorld();

  // One swarm frame: update then drawNow for bug 0, then bug 1, ...
  void drawNow();
  // The same frame with the bugs' drawing recorded into `batch`, which the
  // caller has begun and then submits in one draw.
  void drawNow(glimvex::BugBatch& batch);
  // The same frame, calling `submit` after every `chunk` bugs and after the
  // last one, so that the caller can hand what is recorded so far to the GL
  // while the next bugs are stepped. The bugs' order is unchanged.
  void drawNow(glimvex::BugBatch& batch, int32_t chunk, const std::function<void()>& submit);

  // Bugs stepped and drawn per frame (ids below NUM_BUG_NOW).
  int32_t activeBugs() const;

  // Stepping without drawing, for headless use without a GL context.
  void updateOnly();

  const std::vector<Bug>& bugs() const { return p; }
  std::vector<Bug>& bugs() { return p; }

 private:
  std::vector<Bug> p;  // slot i holds bug i; never resized after creation
};

// Turns a detail level 0..4 into NUM_BUG_NOW, BUG_SIZE and pixels_per_pikimin.
class BugPreset {
 public:
  void applyPreset(int32_t level);
};

namespace glimvex {
// 30000 / NUM_BUG_NOW the way the swarm rounds it: the reciprocal in single
// precision first, then times 30000.
float pixelsPerBug(int32_t bugs);
}  // namespace glimvex
