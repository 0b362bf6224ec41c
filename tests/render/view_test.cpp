// The swarm's OpenGL view on a real Mesa context: world coordinates, the GL
// setup and the bug quad, the initial delay, mirrored drawing, the viewport.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gl/egl_surface.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "support.h"

namespace {

using rendertest::OffscreenTest;
using rendertest::table;
using rendertest::Picture;
using rendertest::readBack;

// ---------------------------------------------------------------- coordinates

struct FrameCase {
  const char* name;
  float x, y;  // the frame's origin: only its size may count
  float w, h;
  float width;  // expected winSize width
  float columnsPerUnit;
};

class WorldCoordinates : public OffscreenTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(WorldCoordinates, FollowTheCreatingFrame) {
  const FrameCase c = GetParam();
  auto view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(c.x, c.y, c.w, c.h), &surface(), table());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->bounds().origin.x, 0.0f);
  EXPECT_EQ(view->bounds().size.width, c.w);
  EXPECT_EQ(table().winSize.width, c.width);
  EXPECT_EQ(table().winSize.height, 480.0f);
  EXPECT_EQ(table().xratio, c.columnsPerUnit);
  EXPECT_EQ(table().yratio, 0.3118503f);
  EXPECT_NEAR(table().xratio, 200.0 / (c.width + 1), 1e-6);
  // The far edges still land on the last camera column and row.
  EXPECT_EQ(static_cast<int>(static_cast<double>(table().xratio) * table().winSize.width), 199);
  EXPECT_EQ(static_cast<int>(static_cast<double>(table().yratio) * table().winSize.height), 149);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WorldCoordinates,
    ::testing::Values(FrameCase{"fullscreen_1440x900", 0, 0, 1440, 900, 768, (1.0f / 769.0f) * 200.0f},
                      FrameCase{"square", 0, 0, 600, 600, 480, (1.0f / 481.0f) * 200.0f},
                      FrameCase{"preview_296x185", 0, 0, 296, 185, 768, (1.0f / 769.0f) * 200.0f},
                      // views on other screens: up and to the right of the first, down and to its left
                      FrameCase{"origin_does_not_matter", 1440, 900, 1440, 900, 768, (1.0f / 769.0f) * 200.0f},
                      FrameCase{"negative_origin", -296, -185, 296, 185, 768, (1.0f / 769.0f) * 200.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OffscreenTest, NoPixelFormatIsLoggedOnceAndTheViewIsStillMade) {
  rendertest::LogCapture log;
  // Nothing to draw with at all.
  auto view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, 640, 480), nullptr, table());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->pixelFormat(), nullptr);
  EXPECT_EQ(log.lines, std::vector<std::string>{"No OpenGL pixel format"});
  EXPECT_EQ(table().winSize.width, 640.0f);
  EXPECT_EQ(table().xratio, (1.0f / 641.0f) * 200.0f);
  EXPECT_EQ(table().yratio, 0.3118503f);
}

TEST_F(OffscreenTest, SoftwareMesaGivesAPixelFormatWithoutComplaint) {
  rendertest::LogCapture log;
  auto view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, 640, 480), &surface(), table());
  ASSERT_NE(view->pixelFormat(), nullptr);
  EXPECT_TRUE(log.lines.empty());
  const auto& request = view->pixelFormat()->request();
  EXPECT_TRUE(request.accelerated);
  EXPECT_TRUE(request.doubleBuffer);
  EXPECT_TRUE(request.noRecovery);
  EXPECT_EQ(request.colorSize, 32);
  EXPECT_EQ(request.depthSize, 0);
  EXPECT_EQ(view->pixelFormat()->config().colorBits(), 32);
}

// ------------------------------------------------------------------ the frame

// A view over the whole shared surface (world 768 x 480, half a pixel per
// unit) with a world of bugs; only the bugs a test activates are drawn.
class FrameTest : public OffscreenTest {
 protected:
  void SetUp() override {
    OffscreenTest::SetUp();
    view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, kWidth, kHeight), &surface(), table());
    world = std::make_unique<BugWorld>(table());
    view->setScene(world.get());
    table().NUM_BUG_NOW = 1;
    // A white picture and a white, opaque bug: it stays happy and is drawn
    // at its first step.
    rendertest::publishFrame([](int, int) { return rendertest::Colour{255, 255, 255}; });
    placeBug(0, 300, 200, 0);
  }
  void placeBug(int id, double x, double y, float direction) {
    Bug& b = world->bugs()[static_cast<size_t>(id)];
    b.p = myPoint(x, y, 0);
    b.direction = direction;
    b.pendingTurn = 0;
    b.speed = 0;
    b.opacity = 1;
    b.color = myPoint(255, 255, 255);
    b.new_color = myPoint(255, 255, 255);
  }
  const Bug& bug(int id) const { return world->bugs()[static_cast<size_t>(id)]; }
  Picture frame() {
    view->display();
    return readBack(surface());
  }
  // Screen pixel (x from the left, y from the top) under a world point, mirrored.
  static std::pair<int, int> screenOf(double worldX, double worldY) {
    const double scale = kWidth / static_cast<double>(table().winSize.width);
    return {static_cast<int>(std::floor((table().winSize.width - worldX) * scale)),
            static_cast<int>(std::floor(kHeight - worldY * scale))};
  }
  // Lit pixels on the screen row through the bug's centre.
  int litWidthThrough(const Picture& p, int id) const {
    const int row = screenOf(bug(id).p.x, bug(id).p.y).second;
    int n = 0;
    for (int x = 0; x < p.width; ++x) n += p.brightness(x, row) > 0 ? 1 : 0;
    return n;
  }

  std::unique_ptr<GlimvexOpenGLView> view;
  std::unique_ptr<BugWorld> world;
};

TEST_F(FrameTest, FifteenBlackFramesAfterASetupThenTheSwarm) {
  const int framesCounter = bug(0).frames;
  for (int i = 1; i <= 15; ++i) {
    const Picture p = frame();
    EXPECT_TRUE(p.allBlack()) << "frame " << i;
    EXPECT_EQ(table().initialDelay, 15 - i) << "frame " << i;
    EXPECT_EQ(table().first, 0);
    EXPECT_EQ(bug(0).frames, framesCounter) << "the world was stepped in frame " << i;
  }
  const Picture p = frame();
  EXPECT_FALSE(p.allBlack());
  EXPECT_NE(bug(0).frames, framesCounter);
  const auto [x, y] = screenOf(bug(0).p.x, bug(0).p.y);
  EXPECT_GT(p.brightness(x, y), 600);

  // A setup asked for while running starts the black frames again.
  table().first = 1;
  EXPECT_TRUE(frame().allBlack());
  EXPECT_EQ(table().initialDelay, 14);
}

// The view answers that it is opaque: a host draws nothing beneath it, so every
// frame, the black ones after a setup included, must cover the whole surface.
TEST_F(FrameTest, EveryFrameCoversWhateverTheSurfaceHeldBefore) {
  Picture p;
  for (int i = 1; i <= 16; ++i) {
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(1, 0, 1, 1);  // magenta left over from someone else's drawing
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    p = frame();
    long leftOver = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) leftOver += p.at(x, y)[0] > 128 && p.at(x, y)[1] < 128;
    EXPECT_EQ(leftOver, 0) << "frame " << i;
  }
  EXPECT_FALSE(p.allBlack()) << "the last frame is a swarm frame";
}

TEST_F(FrameTest, AViewWithoutSceneDrawsBlackFrames) {
  view->setScene(nullptr);
  EXPECT_EQ(view->scene(), nullptr);
  for (int i = 0; i < 17; ++i) EXPECT_TRUE(frame().allBlack());
  EXPECT_EQ(table().initialDelay, 0);
}

TEST_F(FrameTest, BugsAreDrawnMirroredLeftToRight) {
  table().NUM_BUG_NOW = 2;
  placeBug(0, 100, 120, 0);
  placeBug(1, 600, 400, 0);
  Picture p;
  for (int i = 0; i < 16; ++i) p = frame();
  for (int id : {0, 1}) {
    const auto [x, y] = screenOf(bug(id).p.x, bug(id).p.y);
    EXPECT_GT(p.brightness(x, y), 600) << "bug " << id << " at its mirrored place";
    const auto [ux, uy] = std::pair<int, int>{static_cast<int>(bug(id).p.x * kWidth / table().winSize.width), y};
    EXPECT_EQ(p.brightness(ux, uy), 0) << "bug " << id << " at its unmirrored place";
  }
}

// A sprite whose front half (+x, where the bug heads) is red and back half blue.
std::shared_ptr<glimvex::Image> arrowSprite() {
  return rendertest::makeImage(32, 32, 4, false, [](int x, int) {
    return x >= 16 ? std::array<unsigned char, 4>{255, 0, 0, 255} : std::array<unsigned char, 4>{0, 0, 255, 255};
  });
}

struct HeadingCase {
  float direction;  // world heading, degrees counter-clockwise from +x
  int dx, dy;       // where the sprite's front shows on the screen (y down)
};

class MirroredHeading : public FrameTest, public ::testing::WithParamInterface<HeadingCase> {};

TEST_P(MirroredHeading, TheHeadingIsMirroredToo) {
  const HeadingCase c = GetParam();
  table().BUG_SIZE = 2;  // half side 22 units, 11 pixels
  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  sprites->useImageAsTexture(arrowSprite(), 0);
  placeBug(0, 384, 240, c.direction);
  Picture p;
  for (int i = 0; i < 16; ++i) p = frame();
  const auto [x, y] = screenOf(bug(0).p.x, bug(0).p.y);
  const unsigned char* front = p.at(x + 6 * c.dx, y + 6 * c.dy);
  const unsigned char* back = p.at(x - 6 * c.dx, y - 6 * c.dy);
  EXPECT_GT(front[0], 200);
  EXPECT_LT(front[2], 50);
  EXPECT_GT(back[2], 200);
  EXPECT_LT(back[0], 50);
}

INSTANTIATE_TEST_SUITE_P(Headings, MirroredHeading,
                         ::testing::Values(HeadingCase{0, -1, 0},    // heading right is drawn heading left
                                           HeadingCase{180, 1, 0},   // and the other way round
                                           HeadingCase{90, 0, -1},   // up stays up
                                           HeadingCase{270, 0, 1},   // down stays down
                                           HeadingCase{-90, 0, 1}),  // headings are not wrapped
                         [](const auto& info) { return "deg" + std::to_string(info.index); });

// With a heading of 180 degrees the drawn rotation is 0: the quad shows the
// sprite upright, its first row (the picture's top) along the top edge and its
// first column on the left.
TEST_F(FrameTest, AnUnrotatedBugShowsItsSpriteUpright) {
  table().BUG_SIZE = 2;  // half side 22 units, 11 pixels
  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  sprites->useImageAsTexture(rendertest::makeImage(32, 32, 4, false,
                                                   [](int x, int y) {
                                                     const bool right = x >= 16, bottom = y >= 16;
                                                     if (!bottom) return right ? std::array<unsigned char, 4>{0, 255, 0, 255}
                                                                               : std::array<unsigned char, 4>{255, 0, 0, 255};
                                                     return right ? std::array<unsigned char, 4>{255, 255, 255, 255}
                                                                  : std::array<unsigned char, 4>{0, 0, 255, 255};
                                                   }),
                             0);
  placeBug(0, 384, 240, 180);
  Picture p;
  for (int i = 0; i < 16; ++i) p = frame();
  const auto [x, y] = screenOf(bug(0).p.x, bug(0).p.y);
  struct Quadrant {
    const char* name;
    int dx, dy;  // screen offset, y down
    int r, g, b;
  };
  for (const Quadrant q : {Quadrant{"top left", -6, -6, 1, 0, 0}, Quadrant{"top right", 6, -6, 0, 1, 0},
                           Quadrant{"bottom left", -6, 6, 0, 0, 1}, Quadrant{"bottom right", 6, 6, 1, 1, 1}}) {
    const unsigned char* px = p.at(x + q.dx, y + q.dy);
    EXPECT_EQ(px[0] > 128, q.r == 1) << q.name;
    EXPECT_EQ(px[1] > 128, q.g == 1) << q.name;
    EXPECT_EQ(px[2] > 128, q.b == 1) << q.name;
  }
}

TEST_F(FrameTest, TheQuadFollowsBugSizeOnlyAfterTheNextSetup) {
  table().BUG_SIZE = 2;  // half side 22 units: 22 pixels across
  Picture p;
  for (int i = 0; i < 16; ++i) p = frame();
  EXPECT_NEAR(litWidthThrough(p, 0), 22, 1);

  table().BUG_SIZE = 4;
  EXPECT_NEAR(litWidthThrough(frame(), 0), 22, 1) << "no setup yet: the old quad";

  table().first = 1;
  for (int i = 0; i < 16; ++i) p = frame();
  EXPECT_NEAR(litWidthThrough(p, 0), 44, 1);
}

TEST_F(FrameTest, TheInitialQuadSpansElevenTimesBugSize) {
  // BUG_SIZE 0.75: -8.25..8.25 units, 8.25 pixels across at half a pixel a unit.
  Picture p;
  for (int i = 0; i < 16; ++i) p = frame();
  EXPECT_NEAR(litWidthThrough(p, 0), 8.25, 1);
}

struct OpacityCase {
  const char* name;
  float opacity;
  int minBrightness, maxBrightness;  // at the bug's centre, three channels summed
};

class OpacityRule : public FrameTest, public ::testing::WithParamInterface<OpacityCase> {};

TEST_P(OpacityRule, BugsAtOrBelowTwoTenthsAreNotDrawn) {
  const OpacityCase c = GetParam();
  for (int i = 0; i < 16; ++i) frame();  // setup done, delay over
  view->updateProjection();
  glClear(GL_COLOR_BUFFER_BIT);
  Bug& b = world->bugs()[0];
  b.opacity = c.opacity;
  b.drawNow(table());
  surface().flushBuffer();
  const Picture p = readBack(surface());
  const auto [x, y] = screenOf(b.p.x, b.p.y);
  EXPECT_GE(p.brightness(x, y), c.minBrightness);
  EXPECT_LE(p.brightness(x, y), c.maxBrightness);
}

INSTANTIATE_TEST_SUITE_P(
    Opacities, OpacityRule,
    ::testing::Values(OpacityCase{"zero", 0.0f, 0, 0},
                      OpacityCase{"just_below_two_tenths", std::nextafter(0.2f, 0.0f), 0, 0},
                      // the float nearest 0.2 lies above 0.2: drawn, faintly
                      OpacityCase{"float_nearest_two_tenths", 0.2f, 3 * 45, 3 * 58},
                      OpacityCase{"half", 0.5f, 3 * 120, 3 * 135},
                      OpacityCase{"opaque", 1.0f, 3 * 250, 3 * 255}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ display lists

TEST_F(FrameTest, EachLaterSetupDeletesExactlyThePreviousList) {
  const GLuint bystander = glGenLists(1);
  glNewList(bystander, GL_COMPILE);
  glEndList();
  table().listID = bystander;  // the first setup must not delete what listID names
  frame();
  const GLuint firstList = table().listID;
  EXPECT_NE(firstList, bystander);
  EXPECT_TRUE(glIsList(bystander));
  EXPECT_TRUE(glIsList(firstList));
  EXPECT_EQ(table().dispListExists, 1);

  for (int setup = 0; setup < 3; ++setup) {
    const GLuint previous = table().listID;
    table().first = 1;
    frame();
    EXPECT_FALSE(glIsList(previous));
    EXPECT_TRUE(glIsList(table().listID));
    EXPECT_NE(table().listID, previous);
    EXPECT_TRUE(glIsList(bystander));
  }
  glDeleteLists(bystander, 1);
  glDeleteLists(table().listID, 1);
}

TEST_F(FrameTest, TheSetupLeavesTheFixedGLState) {
  frame();
  GLint shade = 0, front = 0, src = 0, dst = 0;
  glGetIntegerv(GL_SHADE_MODEL, &shade);
  glGetIntegerv(GL_FRONT_FACE, &front);
  glGetIntegerv(GL_BLEND_SRC, &src);
  glGetIntegerv(GL_BLEND_DST, &dst);
  EXPECT_EQ(shade, GL_FLAT);
  EXPECT_EQ(front, GL_CCW);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0] + clear[1] + clear[2], 0.0f);
  EXPECT_EQ(clear[3], 1.0f);
}

// ------------------------------------------------------------------ viewport

TEST_F(FrameTest, TheViewportFollowsTheBoundsButTheWorldKeepsItsSize) {
  frame();
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], kWidth);
  EXPECT_EQ(viewport[3], kHeight);

  view->setFrame(glimvex::makeRect(0, 0, 200.9f, 150.7f));
  frame();
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], 200);  // truncated, not rounded
  EXPECT_EQ(viewport[3], 150);
  EXPECT_EQ(table().winSize.width, 768.0f);
  EXPECT_EQ(table().winSize.height, 480.0f);

  // The projection still spans the whole world, depth -99000..99000.
  GLfloat m[16];
  glGetFloatv(GL_PROJECTION_MATRIX, m);
  EXPECT_FLOAT_EQ(m[0], 2.0f / 768.0f);
  EXPECT_FLOAT_EQ(m[5], 2.0f / 480.0f);
  EXPECT_FLOAT_EQ(m[10], -2.0f / 198000.0f);
  EXPECT_FLOAT_EQ(m[12], -1.0f);
  EXPECT_FLOAT_EQ(m[13], -1.0f);
}

TEST_F(FrameTest, TheViewDrawsWithTheSurfaceOfItsTree) {
  // A view without a surface of its own draws with its tree's, and has none
  // outside a tree.
  view->setDrawingSurface(nullptr);
  std::string error;
  auto own = glimvex::createOffscreenSurface(kWidth, kHeight, &error);
  ASSERT_NE(own, nullptr) << error;
  glimvex::View root(glimvex::makeRect(0, 0, kWidth, kHeight));
  root.setDrawingSurface(own.get());
  root.addSubview(view.get());
  EXPECT_EQ(view->openGLContext(), own.get());
  for (int i = 0; i < 16; ++i) root.display();
  EXPECT_FALSE(readBack(*own).allBlack());
  view->removeFromSuperview();
  EXPECT_EQ(view->openGLContext(), nullptr);
}

}  // namespace
