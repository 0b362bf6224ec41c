// One member of the swarm. It owns one pixel of the camera frame (its target
// pixel), takes its colour, and walks towards nearby places of that colour.
#pragma once

#include <cstdint>

#include "simulation/BugBatch.h"
#include "simulation/ParameterTable.h"
#include "simulation/myPoint.h"

namespace glimvex {
// A stand-in for the swarm's random state that hands out zeros and notes
// that a number was asked for: a step taken with it is the real step exactly
// when it drew nothing (simulation/ordered_steps.h).
struct DrawProbe {
  bool drew = false;
  int rand() {
    drew = true;
    return 0;
  }
  double drand48() {
    drew = true;
    return 0;
  }
};
}  // namespace glimvex

// Every operation that needs the swarm's shared values (world size, ratios,
// the current frame, the tunables) is handed its world's parameter table.

class Bug {
 public:
  // Field order is part of the model (and of the swarm dump).
  int32_t frames = 0;
  int32_t number = 0;
  myPoint p;
  myPoint color;
  myPoint new_color;
  myPoint tempPoint;
  myPoint objective;
  float direction = 0;
  float speed = 0;
  double size = 0;
  double sizeModification = 0;
  int32_t likes = 0;
  float myHappyness = 0;
  float opacity = 0;
  int32_t halfHappyTimer = 0;
  int32_t happyTimer = 0;
  int32_t walkTimer = 0;
  int32_t state = 0;  // 0 happy, 1 walking, 2 half-happy
  float animIndex = 0;
  float pendingTurn = 0;
  int32_t previousState = 0;

  enum State : int32_t { kHappy = 0, kWalking = 1, kHalfHappy = 2 };

  // A fresh bug at the centre of the world. Draws the table's rand() in a fixed order.
  Bug(int32_t id, const glimvex::ParameterTable& table) { initWithID(id, table); }
  Bug& initWithID(int32_t id, const glimvex::ParameterTable& table);

  // One simulation step; takes the table's frame lock around each reading of
  // the camera frame.
  void update(const glimvex::ParameterTable& table);
  // The same step with its numbers drawn from `random` (the table's
  // SwarmRandom or a DrawProbe) and, when `lockFrame` is false, without the
  // frame lock: the caller holds it around the whole frame.
  template <class Random>
  void update(const glimvex::ParameterTable& table, Random& random, bool lockFrame);
  // GL 1.x calls for this bug (the table's bug quad list), into the current context.
  void drawNow(const glimvex::ParameterTable& table);
  // The same drawing recorded into the frame's batch instead of sent to GL.
  void drawNow(const glimvex::ParameterTable& table, glimvex::BugBatch& batch) const;
  // What that records, into `into`: the colour always, the quad's place
  // and turn too; whether the bug is drawn (has a quad) at all.
  bool record(const glimvex::ParameterTable& table, glimvex::BugInstance& into) const;

  void updateColorTables(const glimvex::ParameterTable& table);  // colour sampling; caller holds the frame lock
  void blendColor();
  void decideState(const glimvex::ParameterTable& table);
  void think(const glimvex::ParameterTable& table);  // steering; caller holds the frame lock
  myPoint whereToGo(const glimvex::ParameterTable& table);

  // Index of this bug's target pixel in the camera frame.
  int32_t targetPixel(const glimvex::ParameterTable& table) const;
};

namespace glimvex {
// Frame pixel index under world point (x, y), rows counted from the picture's top.
int32_t pixelIndexAt(const ParameterTable& table, double x, double y);
}  // namespace glimvex
