// A fixture for the tests that look at windows on an X server (a private
// Xvfb): the display, finding windows by title and sending them events.
#pragma once

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <sys/types.h>

#include <string>
#include <thread>

#include "support.h"

namespace hosttest {

class X11Test : public testing::Test {
 protected:
  // `poll`: how often eventually() looks again.
  explicit X11Test(std::chrono::milliseconds poll) : poll_(poll) {}

  void SetUp() override;
  void TearDown() override;

  // Waits until `pred` holds, at most `seconds`.
  template <typename Pred>
  bool eventually(double seconds, Pred pred) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(poll_);
    }
    return pred();
  }

  // A viewable top-level window titled `title`, searched depth first.
  Window findByTitle(Window under, const std::string& title);
  // How many viewable windows under `under` are titled `title`.
  int countTitled(Window under, const std::string& title);
  // glimvex's own window, found by its title once it is on screen.
  Window glimvexWindow() { return findByTitle(DefaultRootWindow(display), "Glimvex"); }

  // `state`: the modifiers held (ShiftMask, ControlMask).
  void pressKey(Window win, KeySym sym, unsigned int state = 0);
  // What a window manager sends when the window's close button is pressed.
  void sendWmDelete(Window win);
  // A 32-bit ClientMessage of type `type` whose first word is the atom `first`.
  void sendClientMessage(Window win, const char* type, const char* first);
  // Lit pixels of window `win` inside its top-left w x h.
  long lit(Window win, int w, int h);
  // The top-left w x h of a window as an RGBA picture (TrueColor, 8 bits a channel).
  Picture grab(Window win, int w, int h);

  Display* display = nullptr;

 private:
  std::chrono::milliseconds poll_;
};

// A real window manager (evilwm, from Debian) on the test's X server, for as
// long as this lives: what full screen and placement go through on a desktop.
class WindowManager {
 public:
  explicit WindowManager(Display* display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // True once the manager runs and has said so on the root window.
  bool running() const { return running_; }
  std::string why() const { return why_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
  std::string why_;
};

}  // namespace hosttest
