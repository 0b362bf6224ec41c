/*
 * Scales raw rand() values to single-precision ranges and computes a hue angle from RGB. The
 * randomInRange overloads and inRangeOf share inRange, so a value drawn earlier gives the same
 * result as one drawn on the spot.
 */
#include "simulation/myPoint.h"

#include <cstdlib>

namespace {
inline float drawR() { return static_cast<float>(std::rand() % 10000000); }
inline float drawR(glimvex::SwarmRandom& random) { return static_cast<float>(random.rand() % 10000000); }

inline float inRange(float r, float x) {
  // For r = 7500000 and x = 4 this goes through 0.75 and 0.25 to about 1.
  float t = r * kRandomScale;
  t = t - 0.5f;
  return t * x;
}
}  // namespace

float randomInRange(float x) { return inRange(drawR(), x); }
float randomInRange(glimvex::SwarmRandom& random, float x) { return inRange(drawR(random), x); }
float inRangeOf(int drawn, float x) { return inRange(static_cast<float>(drawn % 10000000), x); }

float randomFloatFromZeroTo(float x) {
  const float t = drawR() * x;
  return t * kRandomScale;
}

int32_t randomIntFromZeroTo(int32_t n) {
  const float t = static_cast<float>(n) * drawR();
  return static_cast<int32_t>(t * kRandomScale);
}

float hue(float red, float green, float blue) {
  float M = red, m = red;
  if (green > M) M = green;
  if (blue > M) M = blue;
  if (green < m) m = green;
  if (blue < m) m = blue;
  if (M == 0) return 0;
  float h;
  if (M == red)
    h = (green - blue) / (M - m);
  else if (M == green)
    h = (blue - red) / (M - m) + 2;
  else
    h = (red - green) / (M - m) + 4;
  float result = 60 * h;
  // Magenta (255, 0, 255) gives h = -1, so -60 becomes 300.
  if (result < 0) result += 360;
  return result;
}
