// The batched renderer against the per-bug reference: the same seeded swarm
// drawn both ways must give the same pixels, and the batch's matrices must be
// the ones the GL builds for the per-bug calls.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/egl_surface.h"
#include "render/BatchRenderer.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "support.h"

namespace {

using glimvex::BatchRenderer;
using glimvex::Renderer;
using rendertest::Drawing;
using rendertest::OffscreenTest;
using rendertest::differingPixels;

Drawing render(int level, int width, int height, int frames, Renderer renderer,
               BatchRenderer::Tier tier = BatchRenderer::Tier::Unset) {
  std::string error;
  auto surface = glimvex::createOffscreenSurface(width, height, &error);
  EXPECT_TRUE(surface) << error;
  if (!surface) return {};
  return rendertest::drawSeededSwarm(*surface, level, frames, renderer, tier);
}

struct Case {
  int level;
  int width, height;
  int frames;
  BatchRenderer::Tier tier;
};

class BatchedPixels : public ::testing::TestWithParam<Case> {};

TEST_P(BatchedPixels, SameAsOneCallPerBug) {
  const Case c = GetParam();
  const Drawing reference = render(c.level, c.width, c.height, c.frames, Renderer::PerBug);
  const Drawing batched = render(c.level, c.width, c.height, c.frames, Renderer::Batched, c.tier);
  ASSERT_EQ(batched.tier, c.tier);
  EXPECT_GT(reference.drawn, reference.bugs / 2) << "most of the swarm is on screen";
  ASSERT_GT(reference.picture.litPixels(), c.width * c.height / 4);
  ASSERT_EQ(batched.picture.rgba.size(), reference.picture.rgba.size());
  EXPECT_EQ(differingPixels(reference.picture, batched.picture), 0);
  EXPECT_EQ(batched.currentColor, reference.currentColor) << "the last bug's colour stays current";
}

INSTANTIATE_TEST_SUITE_P(
    Levels, BatchedPixels,
    ::testing::Values(Case{0, 1920, 1080, 70, BatchRenderer::Tier::VertexBuffer},
                      Case{2, 1280, 720, 70, BatchRenderer::Tier::VertexBuffer},
                      Case{4, 800, 600, 70, BatchRenderer::Tier::VertexBuffer},
                      Case{2, 640, 480, 70, BatchRenderer::Tier::ClientArrays}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return "level" + std::to_string(info.param.level) + "_" + std::to_string(info.param.width) + "x" +
             std::to_string(info.param.height) +
             (info.param.tier == BatchRenderer::Tier::VertexBuffer ? "_buffer" : "_arrays");
    });

glimvex::Matrix4 glMatrix(GLenum which) {
  glimvex::Matrix4 m{};
  glGetFloatv(which, m.data());
  return m;
}

// The batch's projection and bug matrices equal what the GL builds for the
// per-bug calls, entry by entry.
TEST_F(OffscreenTest, BatchMatricesAreTheGLsOwn) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> angle(-2000.0f, 2000.0f), coordinate(0.0f, 1000.0f);
  for (const float width : {480.0f, 768.0f, 853.3333f, 1137.7778f}) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, static_cast<double>(width), 0.0, 480.0, -99000.0, 99000.0);
    const glimvex::Matrix4 projection = glimvex::orthoMatrix(0.0, static_cast<double>(width), 0.0, 480.0, -99000.0,
                                                              99000.0);
    EXPECT_EQ(projection, glMatrix(GL_PROJECTION_MATRIX)) << width;
  }
  glMatrixMode(GL_MODELVIEW);
  for (int i = 0; i < 2000; ++i) {
    const float x = coordinate(random), y = coordinate(random), z = static_cast<float>(i * 20);
    const float a = i < 8 ? static_cast<float>(i * 45) : angle(random);
    glLoadIdentity();
    glPushMatrix();
    glTranslatef(x, y, z);
    glRotatef(a, 0, 0, 1);
    const glimvex::Matrix4 expected = glMatrix(GL_MODELVIEW_MATRIX);
    glPopMatrix();
    ASSERT_EQ(glimvex::translateRotateZ(x, y, z, a), expected) << "angle " << a;
  }
}

// A frame of bugs that are all too faint to draw still leaves the last
// bug's colour current, and draws nothing.
TEST_F(OffscreenTest, AnEmptyBatchStillSetsTheColour) {
  glimvex::BugBatch batch;
  batch.begin(glimvex::orthoMatrix(0, 640, 0, 480, -99000, 99000), 8.25f);
  batch.setColor(0.5f, 1.2f, 0.25f, 0.1f);
  BatchRenderer renderer;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer.draw(batch);
  surface().flushBuffer();
  EXPECT_TRUE(rendertest::readBack(surface()).allBlack());
  std::array<float, 4> current{};
  glGetFloatv(GL_CURRENT_COLOR, current.data());
  EXPECT_EQ(current, (std::array<float, 4>{0.5f, 1.2f, 0.25f, 0.1f}));
}

}  // namespace
