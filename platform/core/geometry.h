// Points, sizes and rectangles of views and images, in single precision (the
// swarm's coordinates are computed with these floats).
#pragma once

namespace glimvex {

struct Point {
  float x = 0;
  float y = 0;
};

struct Size {
  float width = 0;
  float height = 0;
};

struct Rect {
  Point origin;
  Size size;
};

inline constexpr Rect makeRect(float x, float y, float w, float h) { return Rect{{x, y}, {w, h}}; }

}  // namespace glimvex
