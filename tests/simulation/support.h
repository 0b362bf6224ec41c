// Shared fixtures of the swarm suites: scripted random numbers, camera frames
// that encode their pixel index, and a world with known coordinates.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "simulation/ParameterTable.h"

namespace testsupport {

// The C library's generators (rand() and drand48(), and the random_r() and
// drand48_r() that a view's own numbers come from) are replaced in the test
// binaries: values pushed here are returned first, whichever of them is
// called, then the C library's own take over.
struct Script {
  static void rand(std::initializer_list<int> values);
  static void drand48(std::initializer_list<double> values);
  static void clear();
  static int randCalls();  // rand() calls since clear()
  static bool exhausted();
};

class Frame : public glimvex::FrameImage {
 public:
  unsigned char* bitmapData() override { return bytes.data(); }
  void set(int index, int r, int g, int b) {
    unsigned char* px = bytes.data() + 4 * index;
    px[0] = static_cast<unsigned char>(r);
    px[1] = static_cast<unsigned char>(g);
    px[2] = static_cast<unsigned char>(b);
    px[3] = 255;
  }
  void fill(int r, int g, int b) {
    for (int i = 0; i < glimvex::kFramePixels; ++i) set(i, r, g, b);
  }
  std::array<unsigned char, glimvex::kFrameBytes> bytes{};
};

// Pixel i holds red i % 256, green i / 256 and blue 7, so a read colour tells
// which pixel was read.
std::unique_ptr<Frame> indexFrame();
inline int decodeIndex(double red, double green) { return static_cast<int>(red) + 256 * static_cast<int>(green); }

// Makes the frame current in `table` the way the controller does.
void publish(glimvex::ParameterTable& table, std::unique_ptr<Frame> frame);

// World coordinates as the OpenGL view sets them for a view of w by h.
void setWorldFor(glimvex::ParameterTable& table, float w, float h);

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines;
};

// A fresh parameter table with the world of a 640 x 480 view, its numbers
// seeded with 1.
class SwarmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  glimvex::ParameterTable table;
};

}  // namespace testsupport
