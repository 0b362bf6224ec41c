// What one frame of the swarm costs on this machine's GL, per renderer: the
// same seeded swarm over a real photograph, drawn one display-list call per
// bug (the reference) and as one batch, at levels 0, 2 and 4 and at 1280x720
// and 1920x1080. Every frame ends with glFinish, so the time is the GL's too.
//
// Printed as ratios measured in the same run:
//   - each renderer's whole frame against the per-bug frame;
//   - the batched whole frame (step + record + draw + present) against its
//     draw alone (the same recorded batch submitted again, no stepping): how
//     close the frame is to what the GL alone needs.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/egl_surface.h"
#include "platform/resources.h"
#include "render/BatchRenderer.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugBatch.h"
#include "simulation/BugWorld.h"
#include "simulation/ParameterTable.h"

namespace {

class BenchFrame : public glimvex::FrameImage {
 public:
  unsigned char* bitmapData() override { return pixels.data(); }
  std::vector<unsigned char> pixels = std::vector<unsigned char>(glimvex::kFrameBytes);
};

// A real photograph as the camera would deliver it, 200 x 150 RGBA, so the
// swarm spreads and settles as it does in front of a face.
constexpr const char* kPhoto = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

std::unique_ptr<BenchFrame> photoFrame() {
  auto photo = glimvex::Image::initWithContentsOfFile(kPhoto);
  if (!photo) {
    std::fprintf(stderr, "bench_render: needs %s (package python-matplotlib-data)\n", kPhoto);
    std::exit(1);
  }
  const glimvex::Bitmap small = photo->scaledRepresentation(glimvex::kFrameWidth, glimvex::kFrameHeight);
  auto f = std::make_unique<BenchFrame>();
  for (int y = 0; y < glimvex::kFrameHeight; ++y)
    for (int x = 0; x < glimvex::kFrameWidth; ++x)
      for (int s = 0; s < 4; ++s)
        f->pixels[static_cast<size_t>(y * glimvex::kFrameBytesPerRow + 4 * x + s)] =
            s < 3 ? small.sample(x, y, s) : 255;
  return f;
}

struct Size {
  int width, height;
};

struct Scene {
  Scene(int level, Size size) : level(level), size(size) {
    std::srand(11);
    srand48(11);
    std::string error;
    surface = glimvex::createOffscreenSurface(size.width, size.height, &error);
    if (!surface) {
      std::fprintf(stderr, "bench_render: %s\n", error.c_str());
      std::exit(1);
    }
    BugPreset(table()).applyPreset(level);
    view = GlimvexOpenGLView::initWithFrame(
        glimvex::makeRect(0, 0, static_cast<float>(size.width), static_cast<float>(size.height)), surface.get(),
        table());
    world = std::make_unique<BugWorld>(table());
    view->setScene(world.get());
    sprites = GlimvexNiceTextures::initwithView(view.get());
    sprites->useImageAsTexture(glimvex::Image::initWithContentsOfFile(glimvex::pathForResource("c0", "png")), 0);
    table().textures = sprites.get();
    world->publishFrame(photoFrame());
    // Past the black frames and the start-up burst, drawn the quick way.
    view->setRenderer(glimvex::Renderer::Batched);
    for (int i = 0; i < 80; ++i) view->display();
  }
  ~Scene() {
    sprites.reset();
    view.reset();
    surface.reset();
  }
  glimvex::ParameterTable& table() { return parameters; }
  int level;
  Size size;
  glimvex::ParameterTable parameters;
  std::unique_ptr<glimvex::GLSurface> surface;
  std::unique_ptr<GlimvexOpenGLView> view;
  std::unique_ptr<BugWorld> world;
  std::unique_ptr<GlimvexNiceTextures> sprites;
};

// One scene at a time: benchmarks run in the order they are registered.
std::unique_ptr<Scene> gScene;
Scene& sceneFor(int level, Size size) {
  if (!gScene || gScene->level != level || gScene->size.width != size.width) {
    gScene.reset();
    gScene = std::make_unique<Scene>(level, size);
  }
  return *gScene;
}

std::string sizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
std::string name(const char* what, int level, Size s) {
  return std::string(what) + "/level:" + std::to_string(level) + "/" + sizeName(s);
}

void frame(benchmark::State& state, int level, Size size, glimvex::Renderer renderer) {
  Scene& scene = sceneFor(level, size);
  scene.view->setRenderer(renderer);
  for (auto _ : state) scene.view->display();  // step, draw, present (glFinish)
  scene.view->setRenderer(glimvex::Renderer::Batched);
  state.counters["bugs"] = scene.table().NUM_BUG_NOW;
}

// The batch of one frame, submitted again and again: the GL's share alone.
void drawOnly(benchmark::State& state, int level, Size size) {
  Scene& scene = sceneFor(level, size);
  scene.surface->makeCurrentContext();
  glimvex::BugBatch batch;
  const glimvex::ParameterTable& t = scene.table();
  batch.begin(glimvex::orthoMatrix(0, t.winSize.width, 0, t.winSize.height, -99000, 99000), 11.0f * t.BUG_SIZE);
  scene.world->drawNow(batch);
  glimvex::BatchRenderer renderer;
  for (auto _ : state) {
    scene.view->updateProjection();
    glClear(GL_COLOR_BUFFER_BIT);
    renderer.draw(batch);
    scene.surface->flushBuffer();
  }
  state.counters["drawn"] = static_cast<double>(batch.size());
}

const int kLevels[] = {0, 2, 4};
const Size kSizes[] = {{1280, 720}, {1920, 1080}};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int level : kLevels) {
    for (Size size : kSizes) {
      benchmark::RegisterBenchmark(name("per-bug", level, size).c_str(), frame, level, size,
                                   glimvex::Renderer::PerBug)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
      benchmark::RegisterBenchmark(name("batched", level, size).c_str(), frame, level, size,
                                   glimvex::Renderer::Batched)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
      benchmark::RegisterBenchmark(name("draw-only", level, size).c_str(), drawOnly, level, size)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gScene.reset();
  const auto t = [&](const std::string& n) { return reporter.time(n + "/min_time:1.000/real_time"); };
  std::printf("\n%-20s %12s %12s %12s %16s\n", "", "per-bug ms", "batched ms", "speed-up", "frame / draw");
  for (int level : kLevels) {
    for (Size size : kSizes) {
      const double perBug = t(name("per-bug", level, size));
      const double batched = t(name("batched", level, size));
      const double draw = t(name("draw-only", level, size));
      if (perBug <= 0 || batched <= 0 || draw <= 0) continue;
      std::printf("level %d %-12s %12.1f %12.1f %11.2fx %15.2fx\n", level, sizeName(size).c_str(), perBug, batched,
                  perBug / batched, batched / draw);
    }
  }
  benchmark::Shutdown();
  return 0;
}
