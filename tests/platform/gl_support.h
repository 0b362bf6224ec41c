// Pieces of the suites that draw on real Mesa: one offscreen EGL surface per
// test binary, read-backs, made-up images and a log watcher.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl_surface.h"
#include "platform/media/image.h"

namespace platformtest {

// A width x height picture read back from a surface, top row first.
struct Picture {
  std::vector<unsigned char> rgba;
  int width = 0;
  int height = 0;
  const unsigned char* at(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
  int brightness(int x, int y) const { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2]; }
  bool allBlack() const;
  int litPixels() const;
  // Sum of channel c (0 red .. 2 blue) over the left (half 0) or right half.
  long channelSum(int c, int half) const;
};
Picture readBack(glimvex::GLSurface& surface);

// Pixels of a and b (same size) that differ in any channel.
int differingPixels(const Picture& a, const Picture& b);

// An image of w x h pixels with the given samples, every pixel from fill.
std::shared_ptr<glimvex::Image> makeImage(int w, int h, int samples, bool planar,
                                          const std::function<std::array<unsigned char, 4>(int x, int y)>& fill);

// The lines logged while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines;
};

// Every test gets the binary's offscreen surface, installed as current, with
// the GL state a fresh context has for what the program touches.
class OffscreenTest : public ::testing::Test {
 public:
  static constexpr int kWidth = 384;  // half the world of a 1440 x 900 view
  static constexpr int kHeight = 240;
  static glimvex::GLSurface& surface();

 protected:
  void SetUp() override;
};

}  // namespace platformtest
