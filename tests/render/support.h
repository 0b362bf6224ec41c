// Shared pieces of the rendering suites: one offscreen EGL surface per test
// binary, a still camera frame, readback helpers and a log watcher.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_surface.h"
#include "platform/image.h"
#include "render/BatchRenderer.h"
#include "simulation/ParameterTable.h"

class GlimvexNiceTextures;

namespace rendertest {

// The parameter table the test's views, worlds and sprites share, as a
// module view's parts share its own; resetTable() gives it its initial values.
glimvex::ParameterTable& table();
void resetTable();

// A camera frame that owns its 120000 bytes, the way the camera's frames do.
class StillFrame : public glimvex::FrameImage {
 public:
  StillFrame() : bytes(glimvex::kFrameBytes, 0) {}
  unsigned char* bitmapData() override { return bytes.data(); }
  std::vector<unsigned char> bytes;
};

// Publishes a frame whose pixel (column, row from the top) is colour(c, r),
// as the controller does: camImg and srcData together.
using Colour = std::array<unsigned char, 3>;
void publishFrame(const std::function<Colour(int column, int row)>& colour);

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

// An image of w x h pixels with the given samples, every pixel from fill.
std::shared_ptr<glimvex::Image> makeImage(int w, int h, int samples, bool planar,
                                   const std::function<std::array<unsigned char, 4>(int x, int y)>& fill);

// Loads c0, circle and square into slots 0..2, as the controller does.
void loadSprites(GlimvexNiceTextures& sprites);

// A picture as a camera might see it: red on its left, blue on its right,
// with some grain (a flat picture would leave every search a tie).
void publishRedLeftBlueRight();

// A photograph (python-matplotlib-data's Grace Hopper) as the camera would
// deliver it: many colours, so the bugs spread out, turn every way and overlap.
void publishPhoto();

// What a seeded swarm left on a surface.
struct Drawing {
  Picture picture;
  std::array<float, 4> currentColor{};  // the GL's current colour afterwards
  size_t drawn = 0;                     // bugs opaque enough to be drawn
  size_t bugs = 0;                      // active bugs
  glimvex::BatchRenderer::Tier tier = glimvex::BatchRenderer::Tier::Unset;
};

// The same seeded swarm of `level` over the photograph every time, `frames`
// frames over the whole of `surface`, drawn with `renderer` (and the batch
// tier forced when one is given). Leaves a new table.
Drawing drawSeededSwarm(glimvex::GLSurface& surface, int level, int frames, glimvex::Renderer renderer,
                        glimvex::BatchRenderer::Tier tier = glimvex::BatchRenderer::Tier::Unset);

// Pixels of a and b (same size) that differ in any channel.
int differingPixels(const Picture& a, const Picture& b);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines;
};

// Every test gets a new parameter table, the shared
// offscreen surface installed as the default surface and current, and the
// GL state a fresh context has for what the module touches.
class OffscreenTest : public ::testing::Test {
 public:
  static constexpr int kWidth = 384;  // half the world of a 1440 x 900 view
  static constexpr int kHeight = 240;
  static glimvex::GLSurface& surface();

 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace rendertest
