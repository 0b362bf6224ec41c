/*
 * Steps and draws one bug. A step samples the camera frame every sixth time, blends the bug's
 * colour, picks a mood from how well that colour matches the picture beneath, and lets the mood
 * set speed, opacity and how often the bug aims anew. Aiming only leaves a pending turn, which
 * later steps spend bit by bit before moving. The fields carry all of this from step to step, so
 * the order inside update() shapes the result.
 */
#include "simulation/Bug.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>

#include "simulation/BugBatch.h"

using glimvex::ParameterTable;
using glimvex::SwarmRandom;

namespace {

constexpr float kDegToRad = 0.017453292f;  // pi / 180 in single precision

// Camera column and row of a world point; rows count up from the bottom.
inline int32_t columnOf(const ParameterTable& t, double x) { return static_cast<int32_t>(t.xratio * x); }
inline int32_t rowOf(const ParameterTable& t, double y) { return static_cast<int32_t>(t.yratio * y); }

// World rows count up from the bottom but the buffer starts with the top line, so the row is
// flipped: row kFrameHeight - 1 gives an index equal to the column.
inline int32_t indexOf(int32_t column, int32_t row) {
  int32_t i = (glimvex::kFrameHeight - 1 - row) * glimvex::kFrameWidth + column;
  // Positions are clamped to the world, so this only guards a frame whose
  // coordinate globals changed under the swarm.
  if (i < 0) i = 0;
  if (i > glimvex::kFramePixels - 1) i = glimvex::kFramePixels - 1;
  return i;
}

// Pixels are four bytes apart, so index 10 starts at byte 40; the fourth byte is ignored.
inline void readPixel(const unsigned char* data, int32_t index, myPoint& into) {
  const unsigned char* px = data + 4 * index;
  into.x = px[0];
  into.y = px[1];
  into.z = px[2];
}

inline int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// opacity and speed are floats stepped by double constants: added in double,
// stored back in single precision.
inline void addDouble(float& v, double d) { v = static_cast<float>(v + d); }

}  // namespace

namespace glimvex {
int32_t pixelIndexAt(const ParameterTable& t, double x, double y) { return indexOf(columnOf(t, x), rowOf(t, y)); }
}  // namespace glimvex

Bug& Bug::initWithID(int32_t id, const ParameterTable& t) {
  SwarmRandom& random = t.random;
  // The random start spreads the sampling over several steps: a bug starting at 4 samples on its
  // second step, one starting at 0 on its sixth.
  frames = random.rand() % 5;
  number = id;
  p = myPoint(t.winSize.width * 0.5, t.winSize.height * 0.5, 0);
  speed = 1;
  direction = static_cast<float>(random.rand() % 360);
  sizeModification = 1 + static_cast<double>(randomInRange(random, 0.3f));
  size = sizeModification * t.BUG_SIZE;
  likes = random.rand() % 8;
  walkTimer = 0;
  happyTimer = 0;
  state = random.rand() % 2;
  halfHappyTimer = random.rand() % 29;
  animIndex = 0;
  pendingTurn = 0;
  objective = myPoint::zeroPoint();
  opacity = 0;
  previousState = 1;
  color = myPoint::zeroPoint();
  new_color = myPoint::zeroPoint();
  tempPoint = myPoint::zeroPoint();
  myHappyness = 0;
  return *this;
}

// The product is truncated. At 0.75 pixels per bug, bugs 0 and 1 both get pixel 0 and bug 2 gets
// pixel 1, so large swarms share targets.
int32_t Bug::targetPixel(const ParameterTable& t) const {
  return static_cast<int32_t>(static_cast<float>(number) * t.pixels_per_pikimin);
}

void Bug::update(const ParameterTable& t) { update(t, t.random, true); }

// The timer of a mood advances only while the bug is in that mood, and keeps its value when the
// mood changes.
template <class Random>
void Bug::update(const ParameterTable& t, Random& random, bool lockFrame) {
  frames++;
  if (frames > 5) {
    frames = 0;
    glimvex::FrameLock lock(t, lockFrame);
    updateColorTables(t);
  }

  blendColor();
  // Must precede the switch, which acts on the mood chosen here. The mismatch it judges was
  // measured before this step's blend.
  decideState(t);

  switch (state) {
    case kWalking:
      walkTimer++;
      if (walkTimer > 10) {
        {
          // The inner block releases the lock as soon as the frame has been read.
          glimvex::FrameLock lock(t, lockFrame);
          think(t);
        }
        walkTimer = 0;
      }
      addDouble(opacity, -0.05);
      // The test comes before the addition, so speed can end slightly above 9.
      if (speed < 9) addDouble(speed, 0.3);
      addDouble(animIndex, 0.3 * speed);
      break;
    case kHalfHappy:
      halfHappyTimer++;
      if (halfHappyTimer > 15) {
        halfHappyTimer = 0;
        glimvex::FrameLock lock(t, lockFrame);
        think(t);
      }
      speed = 1;
      // A bug that was walking fades in as it nears a match; one that was happy fades out.
      addDouble(opacity, previousState == kWalking ? 0.02 : -0.02);
      addDouble(animIndex, 0.3);
      break;
    case kHappy:
      happyTimer++;
      if (happyTimer > 50) {
        {
          glimvex::FrameLock lock(t, lockFrame);
          think(t);
        }
        // Restarting at 0 to 29 puts the next aim 22 to 51 happy steps away, so bugs do not stay
        // in unison.
        happyTimer = static_cast<int32_t>(random.drand48() * 30);
        speed = 4;
      }
      // The burst of 4 is already damped in the step that sets it: 3.4, then 2.89.
      speed = static_cast<float>(speed * 0.85);
      addDouble(opacity, 0.05);
      addDouble(animIndex, 0.2);
      break;
    default:
      break;
  }

  // A third of the remaining turn is spent per step: 90 turns the bug by 30 and leaves 60, then by
  // 20 and leaves 40.
  const float turn = pendingTurn * 0.33333334f;
  pendingTurn = pendingTurn - turn;
  direction = direction + turn;

  opacity = constrain(opacity, 0, 1);

  // Exact comparison works because the clamp at the end of the previous step puts the bug
  // precisely on the border. Random numbers are drawn only here and when the happy timer runs out;
  // a corner draws two.
  if (p.x == 0 || p.x == t.winSize.width) direction = direction + inRangeOf(random.rand(), 180);
  if (p.y == 0 || p.y == t.winSize.height) direction = direction - inRangeOf(random.rand(), 180);

  const float angle = direction * kDegToRad;
  const float dx = std::cos(angle) * speed;
  const float dy = std::sin(angle) * speed;
  p.x = p.x + dx;
  p.y = p.y + dy;

  p.x = constrain(static_cast<float>(p.x), 0, t.winSize.width);
  p.y = constrain(static_cast<float>(p.y), 0, t.winSize.height);
}

// The template's body is in this source file, so other files can link only against the random
// types instantiated here.
template void Bug::update<SwarmRandom>(const ParameterTable&, SwarmRandom&, bool);
template void Bug::update<glimvex::DrawProbe>(const ParameterTable&, glimvex::DrawProbe&, bool);

namespace {
constexpr float kBrighter = 0.005098039f;  // 1.3 / 255: drawn 30 % brighter
}  // namespace

// The colour is set even for a bug too faint to draw, so it remains the GL's current colour;
// record() keeps to the same rule and threshold.
void Bug::drawNow(const ParameterTable& t) {
  glColor4f(static_cast<float>(color.x * kBrighter), static_cast<float>(color.y * kBrighter),
            static_cast<float>(color.z * kBrighter), opacity);
  if (static_cast<double>(opacity) > 0.2) {
    glPushMatrix();
    // Mirror left to right: the screen works like a looking glass.
    glTranslatef(static_cast<float>(t.winSize.width - p.x), static_cast<float>(p.y),
                 static_cast<float>(number));
    glRotatef(180 - direction, 0, 0, 1);
    glCallList(t.listID);
    glPopMatrix();
  }
}

void Bug::drawNow(const ParameterTable& t, glimvex::BugBatch& batch) const {
  glimvex::BugInstance q;
  const bool drawn = record(t, q);
  batch.setColor(q.r, q.g, q.b, q.a);
  if (drawn) batch.add(q.x, q.y, q.z, q.angle);
}

bool Bug::record(const ParameterTable& t, glimvex::BugInstance& into) const {
  into.r = static_cast<float>(color.x * kBrighter);
  into.g = static_cast<float>(color.y * kBrighter);
  into.b = static_cast<float>(color.z * kBrighter);
  into.a = opacity;
  if (static_cast<double>(opacity) <= 0.2) return false;
  into.x = static_cast<float>(t.winSize.width - p.x);
  into.y = static_cast<float>(p.y);
  into.z = static_cast<float>(number);
  // Mirroring x turns a heading of 30 degrees into 150, hence the subtraction.
  into.angle = 180 - direction;
  return true;
}

void Bug::updateColorTables(const ParameterTable& t) {
  if (t.srcData == nullptr) return;  // no picture: keep what we had
  readPixel(t.srcData, clampInt(targetPixel(t), 0, glimvex::kFramePixels - 1), new_color);
  readPixel(t.srcData, glimvex::pixelIndexAt(t, p.x, p.y), tempPoint);
  // Measured against the colour worn now, not the new target colour, so a bug still blending is
  // judged by what it shows.
  myHappyness = static_cast<float>(color.mse(tempPoint));
}

// Closes a fifth of the gap per step: from 0 towards 100 it goes 20, 36, 48.8.
void Bug::blendColor() {
  color.x = color.x + (new_color.x - color.x) * 0.2;
  color.y = color.y + (new_color.y - color.y) * 0.2;
  color.z = color.z + (new_color.z - color.z) * 0.2;
}

// A lower value is a better match. With a threshold of 100, below 100 is happy, 100 to just under
// 200 half-happy, and 200 or more walking.
void Bug::decideState(const ParameterTable& t) {
  // Half-happy is not remembered, so previousState tells from which side the bug entered it.
  if (state != kHalfHappy) previousState = state;
  const float T = t.HAPPINESS_THRESHOLD;
  const float T2 = T + T;
  if (myHappyness < T)
    state = kHappy;
  else if (myHappyness < T2)
    state = kHalfHappy;
  else
    state = kWalking;
}

void Bug::think(const ParameterTable& t) {
  const myPoint target = whereToGo(t);
  // z stays whatever the last pixel read left there: the steering inherits it.
  tempPoint.x = target.x;
  tempPoint.y = target.y;
  objective = myPoint::sub(p, tempPoint);
  objective.normalize();

  const float a = direction * kDegToRad;
  // Two headings 0.01 radian either side of the current one are compared with the objective to
  // choose the turn's sign.
  const float a1 = a - 0.01f;
  const float a2 = a + 0.01f;
  const myPoint v1(std::cos(a1), std::sin(a1), 0);
  const myPoint v2(std::cos(a2), std::sin(a2), 0);
  const double c = objective.multiplyVectorial(v1);
  const double d = objective.multiplyVectorial(v2);

  const myPoint h(std::cos(a), std::sin(a), 0);
  const float dot = static_cast<float>(h.multiplyVectorial(objective));
  // Not the angle itself but a measure growing with misalignment: a dot of 1 gives 0, 0 gives
  // 57.295 and -1 gives 114.59.
  const float f = (1.0f - dot) * 57.295f;

  if (c > d)
    pendingTurn = -f;  // target lies clockwise of the heading
  else
    pendingTurn = pendingTurn + f;
}

// Samples a three by three grid around the bug and returns the best matching place in world units.
// Overwrites tempPoint and refreshes myHappyness, which the next decideState() reads.
myPoint Bug::whereToGo(const ParameterTable& t) {
  if (t.camImg == nullptr || t.srcData == nullptr) return myPoint::pointX(300, 300, 0);

  float r = t.SEARCHRANGE;
  // The more content the bug, the closer it looks: a range of 70 shrinks to about 5 when happy and
  // 10 when half-happy.
  if (state == kHappy)
    r = r * 0.071428575f;
  else if (state == kHalfHappy)
    r = r * 0.14285715f;

  const int32_t C = columnOf(t, p.x);
  const int32_t M = rowOf(t, p.y);
  const int32_t L = clampInt(static_cast<int32_t>(static_cast<float>(C) - r), 0, glimvex::kFrameWidth - 1);
  const int32_t R = clampInt(static_cast<int32_t>(static_cast<float>(C) + r), 0, glimvex::kFrameWidth - 1);
  const int32_t D = clampInt(static_cast<int32_t>(static_cast<float>(M) - r), 0, glimvex::kFrameHeight - 1);
  const int32_t U = clampInt(static_cast<int32_t>(static_cast<float>(M) + r), 0, glimvex::kFrameHeight - 1);

  const int32_t columns[3] = {L, C, R};
  const int32_t rows[3] = {D, M, U};
  float best = 9999999;
  myPoint result = myPoint::zeroPoint();
  for (int ri = 0; ri < 3; ++ri) {
    for (int ci = 0; ci < 3; ++ci) {
      readPixel(t.srcData, indexOf(columns[ci], rows[ri]), tempPoint);
      const float e = static_cast<float>(color.mse(tempPoint));
      if (ri == 1 && ci == 1) myHappyness = e;  // the pixel beneath the bug
      // Strictly less, so on a tie the earlier sample wins, scanning from the bottom row up and
      // left to right.
      if (e < best) {
        best = e;
        result = myPoint::pointX(static_cast<float>(columns[ci]) / t.xratio,
                                 static_cast<float>(rows[ri]) / t.yratio, 0);
      }
    }
  }
  return result;
}
