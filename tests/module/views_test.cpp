// Several module views in one process run independently: each view's swarm,
// stepped in turns with another's, is the swarm a view of the same seed draws
// alone. Real parts: offscreen EGL surfaces, a paced test pattern, virtual time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "platform/egl_surface.h"
#include "simulation/dump.h"

namespace glimvex::test {
namespace {

constexpr int kFrames = 40;
constexpr double kTick = 0.025;

// One view with a run loop, a surface and a camera of its own, as one screen
// of a saver has.
struct Screen {
  Screen(uint32_t seed, int width, int height) {
    std::string error;
    surface = createOffscreenSurface(width, height, &error);
    EXPECT_NE(surface, nullptr) << error;
    ModuleConfig config;
    config.surface = surface.get();
    config.runLoop = &loop;
    config.camera.source = "test";
    config.camera.pacedClock = [this] { return loop.now(); };
    config.detail = 1;
    config.seed = seed;
    view = GlimvexView::initWithFrame(makeRect(0, 0, static_cast<float>(width), static_cast<float>(height)), config);
    view->startAnimation();
  }
  ~Screen() {
    view->stopAnimation();
    surface->makeCurrentContext();
    view.reset();
  }
  void frame() {
    loop.advance(kTick);
    view->animateOneFrame();
    view->displayIfNeeded();
  }
  std::string dump() const {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    EXPECT_TRUE(dumpSwarm(*view->controller()->world(), out));
    std::fclose(out);
    std::string s(text, length);
    std::free(text);
    return s;
  }

  VirtualRunLoop loop;
  std::unique_ptr<GLSurface> surface;
  std::unique_ptr<GlimvexView> view;
};

std::string alone(uint32_t seed, int width, int height) {
  Screen s(seed, width, height);
  for (int i = 0; i < kFrames; ++i) s.frame();
  return s.dump();
}

class Views : public ModuleTest {};

TEST_F(Views, TwoViewsSteppedInTurnsEachDrawTheirSingleViewSwarm) {
  const std::string first = alone(7, 320, 240), second = alone(8, 256, 256);
  ASSERT_NE(first, second);
  // Both seeds and shapes differ, and so do the orders of the turns.
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "7 first" : "8 first");
    Screen a(7, 320, 240), b(8, 256, 256);
    for (int i = 0; i < kFrames; ++i) {
      if (firstGoesFirst) a.frame();
      b.frame();
      if (!firstGoesFirst) a.frame();
    }
    EXPECT_EQ(a.dump(), first);
    EXPECT_EQ(b.dump(), second);
  }
}

TEST_F(Views, TwoViewsOfOneSeedDrawTheSameSwarmAndLeaveTheProcessAlone) {
  std::srand(123);
  const int next = std::rand();
  std::srand(123);
  Screen a(5, 320, 240), b(5, 320, 240);
  for (int i = 0; i < kFrames; ++i) {
    a.frame();
    b.frame();
  }
  EXPECT_EQ(a.dump(), b.dump());
  EXPECT_EQ(std::rand(), next);
}

}  // namespace
}  // namespace glimvex::test
