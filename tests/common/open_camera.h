// Opening a frame source in a test, with the reason of the last failure kept
// for the assertion messages.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "camera/GlimvexVideoInput.h"
#include "platform/core/clock.h"

namespace glimvex::test {

inline std::string& lastOpenError() {
  static std::string why;
  return why;
}

inline std::unique_ptr<GlimvexVideoInput> openCamera(const CameraOptions& options) {
  return GlimvexVideoInput::init(options, &lastOpenError());
}

// A stall is "no new picture for stallSeconds" on the watchdog clock. Tests
// hold that clock still while a source still delivers, so that no gap between
// pictures, however long a busy machine makes it, counts as a stall; once the
// source has nothing more to send they move it on themselves.

// Polls until no new picture has come for `quietSeconds` of real time: what
// the source still had under way has arrived. (Real time, because it is the
// pipeline's own threads that are waited for; a bound, never a distance
// asserted.) False when pictures keep coming for `limitSeconds`.
inline bool drainPictures(GlimvexVideoInput& cam, double quietSeconds = 1.0, double limitSeconds = 30.0) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto quietSince = start;
  uint64_t seen = cam.picturesTaken();
  while (Clock::now() - quietSince < std::chrono::duration<double>(quietSeconds)) {
    if (Clock::now() - start > std::chrono::duration<double>(limitSeconds)) return false;
    cam.taskGrabber();
    if (cam.picturesTaken() != seen) {
      seen = cam.picturesTaken();
      quietSince = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Moves `watchdog` on a tenth of a second per poll until the polls report the
// stall; false when they never do.
inline bool pollUntilStalled(GlimvexVideoInput& cam, ManualClock& watchdog, int polls = 100) {
  for (int i = 0; i < polls; ++i) {
    watchdog.advance(0.1);
    cam.taskGrabber();
    if (cam.lastStatus() == kGrabStalled) return true;
  }
  return false;
}

}  // namespace glimvex::test
