// The system beep: the display's bell when a display is open, else nothing
// (a headless run does not ring the terminal either).
#pragma once

#include <functional>

namespace glimvex {

void beep();

// Tests count beeps through a handler; an empty one restores the bell.
void setBeepHandler(std::function<void()> handler);

}  // namespace glimvex
