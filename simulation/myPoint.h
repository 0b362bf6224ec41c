// A three-component double vector: a world position, a direction or an RGB
// colour on the 0..255 scale. A plain value: nothing here allocates.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/core/geometry.h"
#include "simulation/random.h"


class myPoint {
 public:
  double x = 0;
  double y = 0;
  double z = 0;

  constexpr myPoint() = default;
  constexpr myPoint(double ax, double ay, double az) : x(ax), y(ay), z(az) {}

  // The class operations.
  static constexpr myPoint zeroPoint() { return myPoint(); }
  static constexpr myPoint pointX(double ax, double ay, double az) { return myPoint(ax, ay, az); }
  // The vector from a to b: b - a.
  static constexpr myPoint sub(const myPoint& a, const myPoint& b) {
    return myPoint(b.x - a.x, b.y - a.y, b.z - a.z);
  }

  myPoint& init() {
    x = y = z = 0;
    return *this;
  }
  myPoint& initX(double ax, double ay, double az) {
    x = ax;
    y = ay;
    z = az;
    return *this;
  }

  // Sums of three terms are formed left to right; the swarm depends on it.
  double modulo() const { return std::sqrt((x * x + y * y) + z * z); }

  // Squared distance (not divided by 3).
  double mse(const myPoint& o) const {
    const double dx = o.x - x, dy = o.y - y, dz = o.z - z;
    return (dx * dx + dy * dy) + dz * dz;
  }

  // Unit length, or the zero vector when the length is zero or not a number.
  myPoint& normalize() {
    const double m = modulo();
    if (m == 0 || std::isnan(m)) {
      x = y = z = 0;
      return *this;
    }
    const double k = 1 / m;
    x *= k;
    y *= k;
    z *= k;
    return *this;
  }

  // The dot product, despite the name.
  double multiplyVectorial(const myPoint& o) const { return (x * o.x + y * o.y) + z * o.z; }

  // Not used by the swarm; kept as part of the vector's interface.
  double brightness() const { return (0.3 * x + 0.59 * y) + 0.11 * z; }
  double distance(const myPoint& o) const { return std::sqrt(mse(o)); }
  double distanceman(const myPoint& o) const {
    return (std::fabs(o.x - x) + std::fabs(o.y - y)) + std::fabs(o.z - z);
  }
  glimvex::Point convertToNSPoint() const { return glimvex::Point{static_cast<float>(x), static_cast<float>(y)}; }
  myPoint& add(const myPoint& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  myPoint& sub(const myPoint& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  myPoint& multiplyScalar(int32_t k) {
    const double d = k;
    x *= d;
    y *= d;
    z *= d;
    return *this;
  }
  bool isEqual(const myPoint& o) const { return x == o.x && y == o.y && z == o.z; }
};

// Random helpers on the C library's rand(); all single precision.
// r = rand() % 10000000 is drawn afresh at each call.
float randomInRange(float x);          // uniform in [-x/2, x/2)
// The same draw from a view's own state: what the swarm uses.
float randomInRange(glimvex::SwarmRandom& random, float x);
// randomInRange of a rand() value already drawn.
float inRangeOf(int drawn, float x);
// Limited to upper, then raised to lower: lower wins when it exceeds upper,
// and a value that is not a number yields lower.
inline float constrain(float value, float lower, float upper) {
  const float m = (upper < value) ? upper : value;
  return (m > lower) ? m : lower;
}
float randomFloatFromZeroTo(float x);  // [0, x)
int32_t randomIntFromZeroTo(int32_t n);
float hue(float red, float green, float blue);  // degrees, 0..360

// The single-precision constant nearest 1e-7 that the draws scale by.
inline constexpr float kRandomScale = 1e-7f;
