// The system beep: the display's bell when a display is open, else a BEL on
// a terminal's standard error, else nothing.
#pragma once

#include <functional>

namespace glimvex {

void beep();

// Tests count beeps through a handler; an empty one restores the bell.
void setBeepHandler(std::function<void()> handler);

}  // namespace glimvex
