// Points, sizes and rectangles in single precision, like the platform's.
#pragma once

struct NSPoint {
  float x = 0;
  float y = 0;
};

struct NSSize {
  float width = 0;
  float height = 0;
};

struct NSRect {
  NSPoint origin;
  NSSize size;
};

inline constexpr NSRect NSMakeRect(float x, float y, float w, float h) { return NSRect{{x, y}, {w, h}}; }
