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
#include "platform/gl/egl_surface.h"
#include "simulation/dump.h"

#include <chrono>
#include <thread>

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
    EXPECT_TRUE(dumpSwarm(*glimvex::insides::controller(*view)->world(), out));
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

// Views of one camera, as a saver makes them: one per screen.
class OneCameraManyViews : public ModuleTest {
 protected:
  std::unique_ptr<GlimvexView> view(const std::string& source, int cropWidth = 0, int cropHeight = 0) {
    std::string error;
    surfaces_.push_back(createOffscreenSurface(160, 120, &error));
    EXPECT_NE(surfaces_.back(), nullptr) << error;
    ModuleConfig config = config_;
    config.surface = surfaces_.back().get();
    config.camera = ModuleCamera{};
    config.camera.source = source;
    config.camera.cropWidth = cropWidth;
    config.camera.cropHeight = cropHeight;
    config.detail = 0;
    return GlimvexView::initWithFrame(makeRect(0, 0, 160, 120), config);
  }
  static GlimvexVideoInput* source(const GlimvexView& v) { return glimvex::insides::controller(v)->frameSource(); }
  // Refreshes every view a few times over real time, so that the live
  // pattern has sent pictures in between.
  void refresh(const std::vector<GlimvexView*>& views) {
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      loop_.advance(0.07);
      for (GlimvexView* v : views) v->displayIfNeeded();
    }
  }
  std::vector<std::unique_ptr<GLSurface>> surfaces_;
};

TEST_F(OneCameraManyViews, ViewsOfOneCameraShareOneFrameSourceUntilTheLastLetsGo) {
  auto a = view("test"), b = view("default-is-not-this"), c = view("test");
  ASSERT_TRUE(a->cameraOK()) << a->cameraError();
  ASSERT_TRUE(c->cameraOK()) << c->cameraError();
  EXPECT_EQ(source(*a), source(*c));
  // Another source is another camera.
  EXPECT_FALSE(b->cameraOK());
  a->startAnimation();
  c->startAnimation();
  EXPECT_EQ(source(*a), source(*c));
  GlimvexVideoInput* shared = source(*a);
  ASSERT_NE(shared, nullptr);
  GstElement* pipeline = shared->grabber()->pipeline();
  refresh({a.get(), c.get()});
  // Both views are handed the pictures, and count the same ones.
  EXPECT_GT(a->cameraFrameCount(), 0u);
  EXPECT_EQ(a->cameraFrameCount(), c->cameraFrameCount());
  ASSERT_NE(glimvex::insides::controller(*a)->world()->bugs().size(), 0u);
  EXPECT_NE(glimvex::insides::table(*c).srcData, nullptr);

  // One view stops (its screen went away): the other keeps the same pipeline.
  a->stopAnimation();
  EXPECT_EQ(source(*a), nullptr);
  ASSERT_EQ(source(*c), shared);
  EXPECT_EQ(shared->grabber()->pipeline(), pipeline);
  EXPECT_TRUE(shared->cameraOK());
  // Started again, it joins the running one rather than opening it anew.
  a->startAnimation();
  EXPECT_EQ(source(*a), shared);
  a->stopAnimation();
  c->stopAnimation();
  EXPECT_EQ(source(*c), nullptr);
  // The last one closed it: a new start opens a new one.
  c->startAnimation();
  ASSERT_NE(source(*c), nullptr);
  c->stopAnimation();
}

TEST_F(OneCameraManyViews, ACropOfAnotherShapeOrAPacedSourceIsAFrameSourceOfItsOwn) {
  auto wide = view("test", 16, 9), alsoWide = view("test", 32, 18), square = view("test", 5, 5);
  for (GlimvexView* v : {wide.get(), alsoWide.get(), square.get()}) ASSERT_TRUE(v->cameraOK()) << v->cameraError();
  EXPECT_EQ(source(*wide), source(*alsoWide));
  EXPECT_NE(source(*wide), source(*square));
  // A view that changes its shape leaves the others theirs.
  alsoWide->startAnimation();
  wide->startAnimation();
  GlimvexVideoInput* before = source(*wide);
  alsoWide->setCameraCropAspect(5, 5);
  EXPECT_EQ(source(*wide), before);
  EXPECT_NE(source(*alsoWide), before);
  EXPECT_EQ(before->options().cropWidth, 16);
  alsoWide->stopAnimation();
  wide->stopAnimation();

  // Paced sources follow one view's clock each.
  useTestPattern();
  auto one = create(), two = create();
  ASSERT_TRUE(one->cameraOK() && two->cameraOK());
  EXPECT_NE(source(*one), source(*two));
}

}  // namespace
}  // namespace glimvex::test
