// The fake V4L2 camera (tests/fake_v4l2) from a test's side. Linking this
// file into a test program is enough: the program restarts itself once with
// the library preloaded (the sanitizer runtime first, when it has one).
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "fake_v4l2.h"

namespace v4l2test {

inline constexpr const char* kDevice = "/dev/video7";
inline constexpr const char* kCard = "Glimvex Fake Camera";

// The device's side; every call fails the test when the library is not loaded.
struct FakeCamera {
  static bool loaded();
  static int openCount();
  static int mappedCount();
  static int bufferCount();
  static long frameCount();
  static bool streaming();
  static void unplug();
  static void replug();
  static void reset();
  static std::optional<int32_t> control(uint32_t id);
};

// Entries of /proc/self/fd.
int processDescriptors();

// The v4l2src inside a pipeline (not owned), null if there is none.
GstElement* findV4l2Src(GstElement* pipeline);

// Sets an environment variable for its life (the fake reads its faults at open).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Calls `step` until `done` holds, at most `seconds` of wall time; true when it held.
template <typename Done, typename Step>
bool waitFor(Done done, Step step, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
template <typename Done>
bool waitFor(Done done, double seconds) {
  return waitFor(done, [] {}, seconds);
}

struct Rgb {
  int r, g, b;
};
// Pixel (column, row) of a 200 x 150 RGBA frame.
Rgb pixelOf(const unsigned char* frame, int column, int row);
// Whether the frame shows the fake camera's quadrants (red, green / blue, white),
// sampled away from the edges, within `tolerance`.
bool showsQuadrants(const unsigned char* frame, int tolerance, std::string* why = nullptr);

}  // namespace v4l2test
