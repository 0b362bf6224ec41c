// The swarm world: all 40000 bugs, created once in id order; each frame steps
// and draws the active ones (ids below NUM_BUG_NOW). The parameter table it
// is made with (not owned) holds its count, its coordinates and the current
// camera frame, which the controller hands over here.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "simulation/Bug.h"
#include "simulation/ParameterTable.h"

class BugWorld {
 public:
  // Needs the table's winSize: the bugs start at the world's centre. The
  // table must outlive the world.
  explicit BugWorld(glimvex::ParameterTable& table);

  // One swarm frame: update then drawNow for bug 0, then bug 1, ...
  void drawNow();
  // The same frame with the bugs' drawing recorded into `batch`, which the
  // caller has begun and then submits in one draw.
  void drawNow(glimvex::BugBatch& batch);
  // The same frame, calling `submit` after every `chunk` bugs and after the
  // last one (`chunk` 0: after the last one only), so that the caller can
  // hand what is recorded so far to the GL while the next bugs are stepped.
  // The bugs' order is unchanged.
  void drawNow(glimvex::BugBatch& batch, int32_t chunk, const std::function<void()>& submit);

  // Bugs stepped and drawn per frame (ids below NUM_BUG_NOW).
  int32_t activeBugs() const;

  // Stepping without drawing, for headless use without a GL context.
  void updateOnly();

  // Makes `frame` (null: none) the current camera frame: camImg and its
  // pixels as srcData; the previous frame is released once the new one is in.
  void publishFrame(std::unique_ptr<glimvex::FrameImage> frame);
  // Releases the current frame: camImg and srcData become null.
  void releaseFrame();

  const std::vector<Bug>& bugs() const { return p; }
  const glimvex::ParameterTable& table() const { return table_; }
  std::vector<Bug>& bugs() { return p; }

 private:
  glimvex::ParameterTable& table_;
  std::vector<Bug> p;  // slot i holds bug i; never resized after creation
};

namespace glimvex {
// The detail presets: bug count and bug size of levels 0..4.
struct DetailPreset {
  int32_t bugs;
  float size;
};
inline constexpr int kDetailLevels = 5;
inline constexpr DetailPreset kDetailPresets[kDetailLevels] = {
    {3000, 1.4f}, {8000, 0.88f}, {13000, 0.75f}, {22000, 0.55f}, {40000, 0.4f},
};
}  // namespace glimvex

// Turns a detail level 0..4 into the table's NUM_BUG_NOW, BUG_SIZE and
// pixels_per_pikimin.
class BugPreset {
 public:
  // The table (not owned) must outlive the applier.
  explicit BugPreset(glimvex::ParameterTable& table) : table_(table) {}
  void applyPreset(int32_t level);

 private:
  glimvex::ParameterTable& table_;
};

namespace glimvex {
// 30000 / NUM_BUG_NOW the way the swarm rounds it: the reciprocal in single
// precision first, then times 30000.
float pixelsPerBug(int32_t bugs);
}  // namespace glimvex
