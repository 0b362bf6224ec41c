/*
 * Owns the bugs and runs the frame loop over the active ones, while the table supplies their count
 * and the camera picture. Each bug is stepped and drawn before the next, which keeps the shared
 * random draws in id order. Presets change only the table, so bugs beyond the count pause with
 * their state intact.
 */
#include "simulation/BugWorld.h"

#include "platform/core/log.h"

namespace glimvex {
float pixelsPerBug(int32_t bugs) {
  const float reciprocal = 1.0f / static_cast<float>(bugs);
  return reciprocal * 30000.0f;
}
}  // namespace glimvex

BugWorld::BugWorld(glimvex::ParameterTable& table) : table_(table) {
  p.reserve(glimvex::kMaxBugs);
  // Every bug is made whatever the active count, so raising the count later draws no random
  // numbers.
  for (int32_t id = 0; id < glimvex::kMaxBugs; ++id) p.emplace_back(id, table_);
  table_.pixels_per_pikimin = glimvex::pixelsPerBug(table_.NUM_BUG_NOW);
  glimvex::logInfo("Pixels per Bug : %f", static_cast<double>(table_.pixels_per_pikimin));
}

void BugWorld::drawNow() {
  const glimvex::ParameterTable& t = table_;
  for (int32_t i = 0; i < t.NUM_BUG_NOW; ++i) {
    p[i].update(t);
    p[i].drawNow(t);
  }
}

void BugWorld::drawNow(glimvex::BugBatch& batch) { drawNow(batch, 0, [] {}); }

void BugWorld::drawNow(glimvex::BugBatch& batch, int32_t chunk, const std::function<void()>& submit) {
  const glimvex::ParameterTable& t = table_;
  const int32_t step = chunk > 0 ? chunk : t.NUM_BUG_NOW;
  for (int32_t i = 0; i < t.NUM_BUG_NOW;) {
    // With 2500 bugs and a chunk of 1000, submit runs after 1000, 2000 and 2500; with no active
    // bugs it never runs.
    const int32_t end = t.NUM_BUG_NOW - i > step ? i + step : t.NUM_BUG_NOW;
    for (; i < end; ++i) {
      p[i].update(t);
      p[i].drawNow(t, batch);
    }
    submit();
  }
}

int32_t BugWorld::activeBugs() const { return table_.NUM_BUG_NOW; }

void BugWorld::updateOnly() {
  const glimvex::ParameterTable& t = table_;
  for (int32_t i = 0; i < t.NUM_BUG_NOW; ++i) p[i].update(t);
}

void BugWorld::publishFrame(std::unique_ptr<glimvex::FrameImage> frame) {
  // The pixel pointer must be taken before the move, which leaves frame empty.
  table_.srcData = frame ? frame->bitmapData() : nullptr;
  table_.camImg = std::move(frame);
}

void BugWorld::releaseFrame() {
  table_.camImg.reset();
  table_.srcData = nullptr;
}

void BugPreset::applyPreset(int32_t level) {
  if (level >= 0 && level < glimvex::kDetailLevels) {
    table_.NUM_BUG_NOW = glimvex::kDetailPresets[level].bugs;
    table_.BUG_SIZE = glimvex::kDetailPresets[level].size;
  } else {
    glimvex::logLine("Wrong Level of Deatil! Who is messing with my NIBs?");
  }
  // A wrong level keeps the old count, so this yields the ratio for that count.
  table_.pixels_per_pikimin = glimvex::pixelsPerBug(table_.NUM_BUG_NOW);
}
