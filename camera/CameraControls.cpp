/*
 * Tests a value against a control's range, step grid or menu entries, or moves it to the closest
 * one that fits.
 */
#include "camera/CameraControls.h"

#include <algorithm>
#include <cstdlib>

namespace glimvex {

bool CameraControl::accepts(int32_t value) const {
  if (value < minimum || value > maximum) return false;
  switch (type) {
    case ControlType::Boolean:
      return value == 0 || value == 1;
    case ControlType::Menu:
    case ControlType::IntegerMenu:
      return std::any_of(menu.begin(), menu.end(), [&](const MenuItem& m) { return m.index == value; });
    case ControlType::Integer:
      // Subtracted in 64 bits, since value minus minimum can overflow int32_t.
      return step <= 1 || (static_cast<int64_t>(value) - minimum) % step == 0;
  }
  return false;
}

int32_t CameraControl::nearestAllowed(int32_t value) const {
  const int64_t lo = minimum;
  // std::clamp needs ordered bounds, so a maximum below the minimum counts as the minimum.
  const int64_t hi = std::max(minimum, maximum);
  int64_t v = std::clamp<int64_t>(value, lo, hi);
  switch (type) {
    case ControlType::Boolean:
      return v ? 1 : 0;
    case ControlType::Integer:
      if (step > 1) {
        // Rounds to the nearest step counted from the minimum: in 0..10 with step 4, 10 becomes
        // 12, exceeds the maximum and drops back to 8.
        v = lo + (v - lo + step / 2) / step * step;
        if (v > hi) v -= step;
      }
      return static_cast<int32_t>(v);
    case ControlType::Menu:
    case ControlType::IntegerMenu: {
      if (menu.empty()) return static_cast<int32_t>(v);
      // On a tie the item listed first wins.
      auto best = std::min_element(menu.begin(), menu.end(), [&](const MenuItem& a, const MenuItem& b) {
        return std::llabs(a.index - v) < std::llabs(b.index - v);
      });
      return best->index;
    }
  }
  return static_cast<int32_t>(v);
}

}  // namespace glimvex
