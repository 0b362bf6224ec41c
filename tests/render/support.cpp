/*
 * Builds the scenes that the rendering tests draw and gathers what comes out. One process-wide
 * parameter table carries the shared state: the picture publishers fill its camera frame through
 * publishFrame, and the view, world and sprites are built around it. drawSeededSwarm runs the
 * whole path, from reset and seed through set-up and drawing to readback, then takes its objects
 * apart before it resets the table again.
 */
#include "support.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

#include "platform/gl/egl_surface.h"
#include "platform/core/log.h"
#include "platform/core/resources.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"

namespace rendertest {

glimvex::ParameterTable& table() {
  static glimvex::ParameterTable t;
  return t;
}
// In place: a fixture's view, destroyed after the test's TearDown, still
// refers to it.
void resetTable() { table() = glimvex::ParameterTable{}; }

void publishFrame(const std::function<Colour(int, int)>& colour) {
  auto frame = std::make_unique<StillFrame>();
  for (int r = 0; r < glimvex::kFrameHeight; ++r) {
    for (int c = 0; c < glimvex::kFrameWidth; ++c) {
      const Colour rgb = colour(c, r);
      // Rows are stepped by the frame's own stride and pixels by 4 bytes, so pixel (2, 1) starts
      // at kFrameBytesPerRow + 8.
      unsigned char* px = frame->bytes.data() + r * glimvex::kFrameBytesPerRow + 4 * c;
      px[0] = rgb[0];
      px[1] = rgb[1];
      px[2] = rgb[2];
      px[3] = 255;
    }
  }
  // The pixels are complete before the lock is taken, so it covers just the two assignments and no
  // reader under it sees a half-written frame.
  glimvex::FrameLock lock(table());
  // Taken before the move, which leaves `frame` null. The bytes stay where they are, and camImg
  // now owns them.
  table().srcData = frame->bitmapData();
  table().camImg = std::move(frame);
}

void loadSprites(GlimvexNiceTextures& sprites) {
  const char* names[] = {"c0", "circle", "square"};
  for (int slot = 0; slot < 3; ++slot) {
    const std::string path = glimvex::pathForResource(names[slot], "png");
    sprites.useImageAsTexture(glimvex::Image::initWithContentsOfFile(path), slot);
  }
}

void publishRedLeftBlueRight() {
  publishFrame([](int column, int row) {
    // Repeatable grain in 0..40, which keeps the sums below within a byte (at most 220). Column 3,
    // row 2 gives (111 + 182 + 6) % 41 = 12, hence the colour 206, 42, 30.
    const auto grain = static_cast<unsigned char>((column * 37 + row * 91 + (column * row) % 17) % 41);
    return column < 100 ? Colour{static_cast<unsigned char>(200 + grain / 2), static_cast<unsigned char>(30 + grain), 30}
                        : Colour{30, static_cast<unsigned char>(50 + grain), static_cast<unsigned char>(200 + grain / 2)};
  });
}

void publishPhoto() {
  // Static, so the file is decoded on the first call and reused by later ones.
  static const std::shared_ptr<glimvex::Image> photo =
      glimvex::Image::initWithContentsOfFile("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
  ASSERT_TRUE(photo) << "needs python-matplotlib-data";
  const glimvex::Bitmap small = photo->scaledRepresentation(glimvex::kFrameWidth, glimvex::kFrameHeight);
  publishFrame([&](int c, int r) { return Colour{small.sample(c, r, 0), small.sample(c, r, 1), small.sample(c, r, 2)}; });
}

void publishColourBars() {
  static constexpr Colour kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                      {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  publishFrame([](int c, int r) {
    if (r >= 110) {
      // Runs from 0 in the first column to exactly 255 in the last, hence the division by width -
      // 1.
      const auto g = static_cast<unsigned char>(c * 255 / (glimvex::kFrameWidth - 1));
      return Colour{g, g, g};
    }
    // c is below the width, so the index stays in 0..7 and a bar takes an eighth of the picture.
    return kBars[c * 8 / glimvex::kFrameWidth];
  });
}

Drawing drawSeededSwarm(glimvex::GLSurface& surface, int level, int frames, glimvex::Renderer renderer,
                        glimvex::BatchRenderer::Tier tier, int sprite, bool bars,
                        const std::function<void()>& afterSetUp) {
  Drawing run;
  rendertest::resetTable();
  surface.makeCurrentContext();
  // Seeded ahead of the preset and the world, so that whatever they draw from it repeats from run
  // to run.
  table().random.reseed(5);
  BugPreset(table()).applyPreset(level);
  const glimvex::Size size = surface.size();
  auto view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, size.width, size.height), &surface, table());
  view->setRenderer(renderer);
  if (tier != glimvex::BatchRenderer::Tier::Unset) view->batchRenderer().forceTier(tier);
  auto world = std::make_unique<BugWorld>(table());
  view->setScene(world.get());
  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  loadSprites(*sprites);
  table().textures = sprites.get();
  // Loading leaves the last slot's texture bound, so the wanted sprite has to be bound after it.
  glBindTexture(GL_TEXTURE_2D, (*sprites->multiTexNames)[sprite]);
  if (bars) {
    publishColourBars();
  } else {
    publishPhoto();
  }
  for (int i = 0; i < frames; ++i) {
    view->display();
    if (i == 0 && afterSetUp) afterSetUp();
  }
  run.picture = readBack(surface);
  glGetFloatv(GL_CURRENT_COLOR, run.currentColor.data());
  // Compared as doubles: an opacity of 0.2f is about 0.200000003 and so counts as drawn.
  for (const Bug& b : world->bugs())
    if (b.number < table().NUM_BUG_NOW && static_cast<double>(b.opacity) > 0.2) ++run.drawn;
  run.tier = view->batchRenderer().tier();
  run.chosen = view->chosenRenderer();
  run.softwareDrew = view->softwareRenderer() != nullptr;
  run.shownDirectly = run.softwareDrew && view->softwareRenderer()->showsDirectly();
  run.bugs = static_cast<size_t>(table().NUM_BUG_NOW);
  // The table holds a plain pointer, so it is cleared before the sprites go. They go before the
  // view they were made with, and the world, which the view has as its scene, outlives both until
  // the return.
  table().textures = nullptr;
  sprites.reset();
  view.reset();
  rendertest::resetTable();
  return run;
}

void OffscreenTest::SetUp() {
  rendertest::resetTable();
  platformtest::OffscreenTest::SetUp();
}

void OffscreenTest::TearDown() { resetTable(); }

}  // namespace rendertest
