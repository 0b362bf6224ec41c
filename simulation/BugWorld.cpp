#include "simulation/BugWorld.h"

#include "platform/log.h"
#include "simulation/globals.h"

namespace glimvex {
float pixelsPerBug(int32_t bugs) {
  const float reciprocal = 1.0f / static_cast<float>(bugs);
  return reciprocal * 30000.0f;
}
}  // namespace glimvex

BugWorld::BugWorld() {
  p.reserve(glimvex::kMaxBugs);
  for (int32_t id = 0; id < glimvex::kMaxBugs; ++id) p.emplace_back(id);
  pixels_per_pikimin = glimvex::pixelsPerBug(NUM_BUG_NOW);
  glimvex::logInfo("Pixels per Bug : %f", static_cast<double>(pixels_per_pikimin));
}

void BugWorld::drawNow() {
  for (int32_t i = 0; i < NUM_BUG_NOW; ++i) {
    p[i].update();
    p[i].drawNow();
  }
}

void BugWorld::drawNow(glimvex::BugBatch& batch) {
  for (int32_t i = 0; i < NUM_BUG_NOW; ++i) {
    p[i].update();
    p[i].drawNow(batch);
  }
}

void BugWorld::updateOnly() {
  for (int32_t i = 0; i < NUM_BUG_NOW; ++i) p[i].update();
}

namespace {
struct PresetRow {
  int32_t bugs;
  float size;
};
constexpr PresetRow kPresets[5] = {
    {3000, 1.4f}, {8000, 0.88f}, {13000, 0.75f}, {22000, 0.55f}, {40000, 0.4f},
};
}  // namespace

void BugPreset::applyPreset(int32_t level) {
  if (level >= 0 && level <= 4) {
    NUM_BUG_NOW = kPresets[level].bugs;
    BUG_SIZE = kPresets[level].size;
  } else {
    glimvex::logLine("Wrong Level of Deatil! Who is messing with my NIBs?");
  }
  pixels_per_pikimin = glimvex::pixelsPerBug(NUM_BUG_NOW);
}
