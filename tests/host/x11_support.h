// A fixture for the tests that look at windows on an X server (a private
// Xvfb): the display, finding windows by title and sending them events.
#pragma once

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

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

  void pressKey(Window win, KeySym sym);
  // What a window manager sends when the window's close button is pressed.
  void sendWmDelete(Window win);

  Display* display = nullptr;

 private:
  std::chrono::milliseconds poll_;
};

}  // namespace hosttest
