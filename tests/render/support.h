// Shared pieces of the rendering suites: one offscreen EGL surface per test
// binary, a still camera frame, readback helpers and a log watcher.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl_surface.h"
#include "platform/media/image.h"
#include "gl_support.h"
#include "render/BatchRenderer.h"
#include "simulation/ParameterTable.h"

class GlimvexNiceTextures;
class GlimvexOpenGLView;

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

using platformtest::differingPixels;
using platformtest::LogCapture;
using platformtest::makeImage;
using platformtest::Picture;
using platformtest::readBack;

// Loads c0, circle and square into slots 0..2, as the controller does.
void loadSprites(GlimvexNiceTextures& sprites);

// A picture as a camera might see it: red on its left, blue on its right,
// with some grain (a flat picture would leave every search a tie).
void publishRedLeftBlueRight();

// A photograph (python-matplotlib-data's Grace Hopper) as the camera would
// deliver it: many colours, so the bugs spread out, turn every way and overlap.
void publishPhoto();

// Colour bars (white, yellow, cyan, green, magenta, red, blue, black) over a
// grey ramp, as a test pattern shows them.
void publishColourBars();

// What a seeded swarm left on a surface.
struct Drawing {
  Picture picture;
  std::array<float, 4> currentColor{};  // the GL's current colour afterwards
  size_t drawn = 0;                     // bugs opaque enough to be drawn
  size_t bugs = 0;                      // active bugs
  glimvex::BatchRenderer::Tier tier = glimvex::BatchRenderer::Tier::Unset;
  glimvex::Renderer chosen = glimvex::Renderer::Auto;  // what the view drew with
  bool softwareDrew = false;                           // the software tier was made
  bool shownDirectly = false;                          // and showed its picture without copying it
};

// The same seeded swarm of `level` over the photograph (or, with `bars`, the
// colour bars) every time, `frames` frames over the whole of `surface`,
// drawn with `renderer` (and the batch tier forced when one is given) and
// sprite slot `sprite`. `afterSetUp` (if set) runs after the first frame,
// which sets up the GL state, so that it may change that state. Leaves a new
// table.
Drawing drawSeededSwarm(glimvex::GLSurface& surface, int level, int frames, glimvex::Renderer renderer,
                        glimvex::BatchRenderer::Tier tier = glimvex::BatchRenderer::Tier::Unset, int sprite = 0,
                        bool bars = false, const std::function<void()>& afterSetUp = {});

// The platform's offscreen fixture, with a new parameter table for every test.
class OffscreenTest : public platformtest::OffscreenTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace rendertest
