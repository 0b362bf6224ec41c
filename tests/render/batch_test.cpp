// The batched renderer against the per-bug reference: the same seeded swarm
// drawn both ways must give the same pixels, and the batch's matrices must be
// the ones the GL builds for the per-bug calls.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <tuple>
#include <random>
#include <string>

#include "platform/gl/egl_surface.h"
#include "render/BatchRenderer.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "render/SwarmStepper.h"
#include "simulation/BugWorld.h"
#include "simulation/dump.h"
#include "support.h"

namespace {

using glimvex::BatchRenderer;
using glimvex::Renderer;
using rendertest::Drawing;
using rendertest::OffscreenTest;
using rendertest::differingPixels;

// Each call draws on a surface of its own, so no GL state carries over from one renderer to the
// next. The surface ends with the call, and callers compare only what the Drawing holds. A failed
// surface is reported here and gives an empty Drawing, since a fatal assertion cannot be used in a
// function that returns a value.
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
  // Without this, a context that fell back to another tier would pass while testing the wrong
  // path.
  ASSERT_EQ(batched.tier, c.tier);
  EXPECT_GT(reference.drawn, reference.bugs / 2) << "most of the swarm is on screen";
  // Two black pictures would also be equal, so the reference has to light more than a quarter of
  // its pixels first: over 518400 of them at 1920x1080.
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
      // Test names may hold only letters, digits and underscores and must be unique, as in
      // level2_640x480_arrays.
      return "level" + std::to_string(info.param.level) + "_" + std::to_string(info.param.width) + "x" +
             std::to_string(info.param.height) +
             (info.param.tier == BatchRenderer::Tier::VertexBuffer ? "_buffer" : "_arrays");
    });

// A seeded swarm whose camera picture changes every five frames, as the
// controller's refresh replaces it between frames: every bug's state after
// the run, the next numbers of both random generators, and whether the
// view stepped the swarm on a thread of its own.
struct SwarmRun {
  std::string dump;
  // Equal next numbers show that both runs left the generators in the same state, so an extra or
  // missing draw is caught even if no bug shows it yet.
  int nextRand = 0;
  double nextDrand = 0;
  bool stepperUsed = false;
};

// Runs one seeded swarm on the shared test surface and collects what the two runs are compared by.
// The table is global to the tests, so it is reset on the way in and on the way out, and no run
// sees what another left in it.
SwarmRun runWithChangingCamera(int level, int frames, Renderer renderer) {
  SwarmRun run;
  rendertest::resetTable();
  glimvex::GLSurface& surface = OffscreenTest::surface();
  surface.makeCurrentContext();
  // Seeded before the preset, the view and the world are set up, so that whatever they draw from
  // the generator is the same in every run.
  rendertest::table().random.reseed(9);
  BugPreset(rendertest::table()).applyPreset(level);
  const glimvex::Size size = surface.size();
  auto view =
      GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, size.width, size.height), &surface, rendertest::table());
  view->setRenderer(renderer);
  auto world = std::make_unique<BugWorld>(rendertest::table());
  view->setScene(world.get());
  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  rendertest::loadSprites(*sprites);
  rendertest::table().textures = sprites.get();
  for (int i = 0; i < frames; ++i) {
    // Frames 0 to 4 see the photo, 5 to 9 the red and blue picture, 10 to 14 the photo again. Over
    // 60 frames the picture is published 12 times, each time between two displays.
    if (i % 5 == 0) {
      if (i / 5 % 2 == 0) {
        rendertest::publishPhoto();
      } else {
        rendertest::publishRedLeftBlueRight();
      }
    }
    view->display();
  }
  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  EXPECT_TRUE(glimvex::dumpSwarm(*world, out));
  // open_memstream sets text and length reliably only once the stream is flushed or closed, so the
  // close comes before the copy. The buffer is then the caller's to free.
  std::fclose(out);
  run.dump.assign(text, length);
  std::free(text);
  run.nextRand = rendertest::table().random.rand();
  run.nextDrand = rendertest::table().random.drand48();
  // Asked while the view still exists; it is destroyed a few lines below.
  run.stepperUsed = view->stepsOnAThread();
  // The table holds a plain pointer to the sprites, so it is cleared before they go. The view goes
  // next, while the world it was given by pointer is still alive; left to the end of the scope,
  // the world would be destroyed first.
  rendertest::table().textures = nullptr;
  sprites.reset();
  view.reset();
  rendertest::resetTable();
  return run;
}

// The batch (and the software tier) steps the swarm on a thread of its own
// while the main thread feeds the GL; the swarm must come out exactly as when
// every bug is stepped and drawn on the main thread, frame after frame, with
// the picture changing.
TEST_F(OffscreenTest, SteppedOnItsOwnThreadTheSwarmIsTheMainThreadsToTheBit) {
  // With one CPU the check below that the stepper was used could not hold.
  if (!glimvex::SwarmStepper::worthwhile()) GTEST_SKIP() << "one CPU: the batch steps on the main thread";
  for (int level : {0, 4}) {
    const SwarmRun reference = runWithChangingCamera(level, 60, Renderer::PerBug);
    const SwarmRun stepped = runWithChangingCamera(level, 60, Renderer::Batched);
    EXPECT_FALSE(reference.stepperUsed);
    EXPECT_TRUE(stepped.stepperUsed);
    EXPECT_EQ(stepped.nextRand, reference.nextRand) << "level " << level;
    EXPECT_EQ(stepped.nextDrand, reference.nextDrand) << "level " << level;
    // Compared inside EXPECT_TRUE so that a failure prints the level and not two whole swarm
    // dumps.
    EXPECT_TRUE(stepped.dump == reference.dump) << "level " << level << ": the swarms differ";
    // Blended in software and stepped by its pool, chunks out of order: still the same swarm.
    const SwarmRun software = runWithChangingCamera(level, 60, Renderer::Software);
    // False although this tier steps on several threads: the call reports only the batch's
    // stepper, not the software pool.
    EXPECT_FALSE(software.stepperUsed);
    EXPECT_EQ(software.nextRand, reference.nextRand) << "level " << level;
    EXPECT_EQ(software.nextDrand, reference.nextDrand) << "level " << level;
    EXPECT_TRUE(software.dump == reference.dump) << "level " << level << ": the software tier's swarm differs";
  }
}

// The GL writes sixteen floats column by column, with the translation in entries 12 to 14. Matrix4
// has to use the same layout for the comparisons to mean anything.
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
  // Widths for a height of 480 at several picture shapes: 853.3333, for instance, is 480 * 16 / 9.
  // Fractional widths matter because the matrices are compared exactly, with no tolerance for
  // rounding.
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
    // The first eight angles are the multiples of 45 from 0 to 315, where sines and cosines are 0,
    // 1 or equal in size and rounding shows easily. The rest are random, up to more than five
    // turns either way.
    const float a = i < 8 ? static_cast<float>(i * 45) : angle(random);
    glLoadIdentity();
    glPushMatrix();
    glTranslatef(x, y, z);
    glRotatef(a, 0, 0, 1);
    const glimvex::Matrix4 expected = glMatrix(GL_MODELVIEW_MATRIX);
    glPopMatrix();
    // The GL multiplies each new matrix on the right, so a corner is rotated about the bug's
    // centre first and then moved into place. Fatal, so that one wrong formula does not report
    // 2000 failures.
    ASSERT_EQ(glimvex::translateRotateZ(x, y, z, a), expected) << "angle " << a;
  }
}

// A frame of bugs that are all too faint to draw still leaves the last
// bug's colour current, and draws nothing.
TEST_F(OffscreenTest, AnEmptyBatchStillSetsTheColour) {
  glimvex::BugBatch batch;
  batch.begin(glimvex::orthoMatrix(0, 640, 0, 480, -99000, 99000), 8.25f);
  // A colour with no add after it is how a bug too faint to draw appears in the batch. The 1.2 has
  // to come back as it is, not clamped to 1.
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

// The GL state a batch may touch, as a caller would find it.
struct ArrayState {
  GLboolean enabled;
  GLint size, type, stride, buffer;
  void* pointer;
  // Compares every member, so a field added later is checked without further code.
  bool operator==(const ArrayState&) const = default;
};
// The current colour is left out because a batch is meant to change it; the test checks it
// separately.
struct GLState {
  GLint matrixMode, clientActiveTexture, arrayBuffer, elementBuffer;
  ArrayState vertex, color, texCoord0, texCoord1;
  glimvex::Matrix4 projection, modelview, texture;
  bool operator==(const GLState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ArrayState& a) {
  return out << "{on " << int(a.enabled) << " size " << a.size << " type " << a.type << " stride " << a.stride
             << " buffer " << a.buffer << " pointer " << a.pointer << "}";
}
// Used by the test framework to describe a mismatch. It shows selected matrix entries to stay
// short, while the comparison covers all of them.
std::ostream& operator<<(std::ostream& out, const GLState& s) {
  return out << "matrix mode " << s.matrixMode << ", client texture " << s.clientActiveTexture << ", array buffer "
             << s.arrayBuffer << ", element buffer " << s.elementBuffer << ", vertex " << s.vertex << ", colour "
             << s.color << ", texcoord0 " << s.texCoord0 << ", texcoord1 " << s.texCoord1
             << ", projection[0] " << s.projection[0] << ", modelview[12] " << s.modelview[12];
}

// The buffer here is the one that was bound when the array's pointer was set, which may differ
// from the current GL_ARRAY_BUFFER binding. If it is not 0, the pointer is a byte offset into that
// buffer and not an address.
ArrayState arrayState(GLenum array, GLenum size, GLenum type, GLenum stride, GLenum pointer, GLenum buffer) {
  ArrayState a{};
  a.enabled = glIsEnabled(array);
  glGetIntegerv(size, &a.size);
  glGetIntegerv(type, &a.type);
  glGetIntegerv(stride, &a.stride);
  glGetIntegerv(buffer, &a.buffer);
  glGetPointerv(pointer, &a.pointer);
  return a;
}
// Texture coordinate arrays exist once per client unit and can be read only through the active
// one. The caller's unit is put back, so that taking a snapshot does not alter the state being
// compared.
ArrayState texCoordState(GLenum unit) {
  GLint active = 0;
  glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &active);
  glClientActiveTexture(unit);
  const ArrayState a = arrayState(GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,
                                  GL_TEXTURE_COORD_ARRAY_STRIDE, GL_TEXTURE_COORD_ARRAY_POINTER,
                                  GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING);
  glClientActiveTexture(static_cast<GLenum>(active));
  return a;
}
GLState glState() {
  GLState s{};
  glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
  glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &s.clientActiveTexture);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.elementBuffer);
  s.vertex = arrayState(GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
                        GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_BUFFER_BINDING);
  s.color = arrayState(GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE,
                       GL_COLOR_ARRAY_POINTER, GL_COLOR_ARRAY_BUFFER_BINDING);
  s.texCoord0 = texCoordState(GL_TEXTURE0);
  s.texCoord1 = texCoordState(GL_TEXTURE1);
  s.projection = glMatrix(GL_PROJECTION_MATRIX);
  s.modelview = glMatrix(GL_MODELVIEW_MATRIX);
  s.texture = glMatrix(GL_TEXTURE_MATRIX);
  return s;
}

// What a caller may have set up before the swarm draws: nothing (a fresh
// context), or its own buffers bound, arrays on and pointing into them or
// into its memory, another client texture unit and matrix mode.
struct Setup {
  const char* name;
  bool callersOwn;
};

class StateAfterABatch
    : public OffscreenTest,
      public ::testing::WithParamInterface<std::tuple<Setup, BatchRenderer::Tier, bool>> {};

TEST_P(StateAfterABatch, IsTheStateBeforeButTheLastBugsColour) {
  const auto [setup, tier, inPieces] = GetParam();
  // Static because the GL keeps these addresses after the calls that set them.
  static float callerVertices[64] = {};
  GLuint callerBuffers[2] = {0, 0};
  if (setup.callersOwn) {
    glGenBuffers(2, callerBuffers);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, callerBuffers[1]);
    glBindBuffer(GL_ARRAY_BUFFER, callerBuffers[0]);
    glBufferData(GL_ARRAY_BUFFER, 256, nullptr, GL_STATIC_DRAW);
    // With a buffer bound, 16 is a byte offset. The size of 2 and the stride of 12 differ from the
    // GL's initial 4 and 0, so a batch that restored defaults instead of the caller's values would
    // be caught.
    glVertexPointer(2, GL_FLOAT, 12, reinterpret_cast<const void*>(16));  // into the caller's buffer
    glEnableClientState(GL_VERTEX_ARRAY);
    // With no buffer bound, the pointers that follow are addresses in the caller's memory. The
    // vertex array keeps the buffer it was set with.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, callerVertices);  // set up but off
    glClientActiveTexture(GL_TEXTURE1);
    glTexCoordPointer(3, GL_FLOAT, 0, callerVertices + 8);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glTexCoordPointer(4, GL_FLOAT, 16, callerVertices + 4);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Bound again after the other arrays were set, so the current binding and the arrays' own
    // bindings disagree and must be restored one by one. Client unit 1 and the texture matrix mode
    // are likewise left active as values that are not the defaults.
    glBindBuffer(GL_ARRAY_BUFFER, callerBuffers[0]);
    glClientActiveTexture(GL_TEXTURE1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 0, 480, -99000, 99000);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(3, 4, 5);
    glMatrixMode(GL_TEXTURE);
    glScalef(2, 2, 1);
  }
  const GLState before = glState();

  glimvex::BugBatch batch;
  batch.begin(glimvex::orthoMatrix(0, 640, 0, 480, -99000, 99000), 8.25f);
  BatchRenderer renderer;
  renderer.forceTier(tier);
  if (inPieces) renderer.begin();
  for (int i = 0; i < 6; ++i) {
    batch.setColor(0.1f * i, 0.5f, 1.5f, 0.9f);
    batch.add(100.0f + 60 * i, 200, static_cast<float>(i), 30.0f * i);
    // The pieces are sent after bugs 2, 4 and 6, from the same growing batch. Nothing but the
    // faint bug's colour is then left for end, which must still apply it.
    if (inPieces && i % 2 == 1) renderer.submit(batch);
  }
  batch.setColor(0.25f, 0.5f, 0.75f, 0.125f);  // the last bug: too faint to draw
  if (inPieces) {
    renderer.end(batch);
  } else {
    renderer.draw(batch);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Compared before the cleanup below, which changes most of these values itself.
  EXPECT_EQ(glState(), before);
  std::array<float, 4> current{};
  glGetFloatv(GL_CURRENT_COLOR, current.data());
  EXPECT_EQ(current, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 0.125f}));
  surface().flushBuffer();
  // More than 60 lit pixels per quad on average. The bugs stand 60 units apart with a half side of
  // 8.25, so they do not overlap.
  EXPECT_GT(rendertest::readBack(surface()).litPixels(), 6 * 60) << "the six quads were drawn";

  // Put the context back for the next test.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Both bindings are cleared before the pointers are reset, since a pointer call records the
  // bound buffer and a null pointer would otherwise mean offset 0 in the caller's.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Unit 1 comes first so that the loop ends with unit 0 active, the GL's initial choice.
  for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE0}) {
    glClientActiveTexture(unit);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(4, GL_FLOAT, 0, nullptr);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, 0, nullptr);
  glColorPointer(4, GL_FLOAT, 0, nullptr);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Deleted last, when no binding or array refers to them; a fresh-context run generated none.
  if (callerBuffers[0]) glDeleteBuffers(2, callerBuffers);
}

// Two setups, two tiers and whole or in pieces make eight tests, with names such as
// CallersOwnState_arrays_inPieces.
INSTANTIATE_TEST_SUITE_P(
    Setups, StateAfterABatch,
    ::testing::Combine(::testing::Values(Setup{"FreshContext", false}, Setup{"CallersOwnState", true}),
                       ::testing::Values(BatchRenderer::Tier::VertexBuffer, BatchRenderer::Tier::ClientArrays),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == BatchRenderer::Tier::VertexBuffer ? "_buffer" : "_arrays") +
             (std::get<2>(info.param) ? "_inPieces" : "_whole");
    });

}  // namespace
