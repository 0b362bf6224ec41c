// What one frame of the swarm costs on this machine's GL, per renderer: the
// same seeded swarm over a real photograph, drawn one display-list call per
// bug (the reference) and as one batch, at levels 0, 2 and 4 and at 1280x720
// and 1920x1080. Every frame ends with glFinish, so the time is the GL's too.
//
// Printed as ratios measured in the same run:
//   - each renderer's whole frame against the per-bug frame;
//   - the batched whole frame (step + record + draw + present) against its
//     draw alone (the same recorded batch submitted again, no stepping);
//   - the batched whole frame against its fill floor: the same number of
//     sprite fragments, textured and blended the same way, drawn as a few
//     large quads, so that next to no vertex work is left (each frame and
//     its floor are drawn one after the other, so both see the same load);
//   - the main thread's CPU time per batched frame against the rasteriser's
//     (Mesa's llvmpipe-N threads, their time spread over as many of them as
//     can run at once): above 1 the main thread, not the fill, sets the
//     frame time;
//   - the rasteriser's CPU time per frame against its time for the fill
//     floor: what the bugs' many small rotated quads cost it beyond their
//     pixels, a part of the frame no work on the main thread can remove.
// --benchmark_repetitions=N keeps the fastest of N runs of each.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <dirent.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/egl_surface.h"
#include "platform/gl_surface.h"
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

// Nanoseconds each thread of this process has run, by thread name
// (/proc/self/task/*/schedstat), summed over threads of the same name.
struct ThreadTimes {
  double main = 0;        // the benchmark's own thread
  double rasteriser = 0;  // all of Mesa's llvmpipe-N threads together
  int rasteriserThreads = 0;
  // Of the rasteriser's threads, as many as can run at once here.
  int rasteriserCpus() const {
    cpu_set_t cpus;
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : rasteriserThreads;
    return std::max(1, std::min(rasteriserThreads, usable));
  }
};
ThreadTimes threadTimes() {
  ThreadTimes t;
  const std::string self = std::to_string(gettid());
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return t;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    double ns = 0;
    std::ifstream(dir + "/comm") >> comm;
    std::ifstream(dir + "/schedstat") >> ns;
    if (e->d_name == self) {
      t.main = ns;
    } else if (comm.rfind("llvmpipe-", 0) == 0) {
      t.rasteriser += ns;
      ++t.rasteriserThreads;
    }
  }
  closedir(tasks);
  return t;
}


void frame(benchmark::State& state, int level, Size size, glimvex::Renderer renderer) {
  Scene& scene = sceneFor(level, size);
  scene.view->setRenderer(renderer);
  for (auto _ : state) scene.view->display();  // step, draw, present (glFinish)
  scene.view->setRenderer(glimvex::Renderer::Batched);
  state.counters["bugs"] = scene.table().NUM_BUG_NOW;
}

// The frame's fragments without its vertex work: as many pixels of the same
// sprite, tinted, textured and blended as the bugs of the swarm's current
// frame, drawn as squares of the screen's height (a few dozen quads instead
// of tens of thousands).
glimvex::BugBatch fillFloorOf(Scene& scene) {
  const glimvex::ParameterTable& t = scene.table();
  const float h = 11.0f * t.BUG_SIZE;
  const glimvex::Matrix4 projection = glimvex::orthoMatrix(0, t.winSize.width, 0, t.winSize.height, -99000, 99000);
  double drawn = 0;  // what drawNow would draw now, without stepping
  for (const Bug& bug : scene.world->bugs())
    if (bug.number < t.NUM_BUG_NOW && static_cast<double>(bug.opacity) > 0.2) ++drawn;
  // A bug quad's pixels: its side is 2h world units, and the world spans the viewport.
  const double pixelsPerUnitX = scene.size.width / static_cast<double>(t.winSize.width);
  const double pixelsPerUnitY = scene.size.height / static_cast<double>(t.winSize.height);
  const double fragments = drawn * (2 * h * pixelsPerUnitX) * (2 * h * pixelsPerUnitY);
  const float big = t.winSize.height / 2;
  const double bigPixels = (2 * big * pixelsPerUnitX) * (2 * big * pixelsPerUnitY);
  const int quads = std::max(1, static_cast<int>(std::lround(fragments / bigPixels)));
  glimvex::BugBatch floor;
  floor.begin(projection, big);
  for (int i = 0; i < quads; ++i) {
    floor.setColor(0.9f, 0.7f, 0.5f, 0.8f);
    floor.add(t.winSize.width / 2, t.winSize.height / 2, static_cast<float>(i), 0);
  }
  return floor;
}

// A batched frame and its fill floor, one after the other: on a shared
// machine both then see the same load, and their ratio holds still. Also the
// CPU time of the main thread and of the rasteriser over the frames alone.
void frameAndFloor(benchmark::State& state, int level, Size size) {
  using Clock = std::chrono::steady_clock;
  Scene& scene = sceneFor(level, size);
  glimvex::BatchRenderer floorRenderer;
  double frameMs = 0, floorMs = 0, mainMs = 0, rasterMs = 0, floorRasterMs = 0;
  for (auto _ : state) {
    const glimvex::BugBatch floor = fillFloorOf(scene);
    const ThreadTimes before = threadTimes();
    const Clock::time_point t0 = Clock::now();
    scene.view->display();
    const Clock::time_point t1 = Clock::now();
    const ThreadTimes after = threadTimes();
    const Clock::time_point t2 = Clock::now();
    scene.view->updateProjection();
    glClear(GL_COLOR_BUFFER_BIT);
    floorRenderer.draw(floor);
    scene.surface->flushBuffer();
    const Clock::time_point t3 = Clock::now();
    const ThreadTimes end = threadTimes();
    frameMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    floorMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
    mainMs += (after.main - before.main) / 1e6;
    rasterMs += (after.rasteriser - before.rasteriser) / after.rasteriserCpus() / 1e6;
    floorRasterMs += (end.rasteriser - after.rasteriser) / after.rasteriserCpus() / 1e6;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = frameMs / n;
  state.counters["floor_ms"] = floorMs / n;
  state.counters["main_ms"] = mainMs / n;
  state.counters["raster_ms"] = rasterMs / n;
  state.counters["floor_raster_ms"] = floorRasterMs / n;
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
constexpr const char* kSuffix = "/min_time:0.500/real_time";
const Size kSizes[] = {{1280, 720}, {1920, 1080}};

}  // namespace

int main(int argc, char** argv) {
  glimvex::keepFrameMemory();
  glimvex::fitRasteriserThreads();  // as the program does
  benchmark::Initialize(&argc, argv);
  for (int level : kLevels) {
    for (Size size : kSizes) {
      benchmark::RegisterBenchmark(name("per-bug", level, size).c_str(), frame, level, size,
                                   glimvex::Renderer::PerBug)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
      benchmark::RegisterBenchmark(name("batched", level, size).c_str(), frame, level, size,
                                   glimvex::Renderer::Batched)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
      benchmark::RegisterBenchmark(name("draw-only", level, size).c_str(), drawOnly, level, size)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
      benchmark::RegisterBenchmark(name("frame+floor", level, size).c_str(), frameAndFloor, level, size)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gScene.reset();
  const auto t = [&](const std::string& n) { return reporter.time(n + kSuffix); };
  std::printf("\n%-20s %10s %10s %9s %12s %13s %13s %14s\n", "", "per-bug ms", "batched ms", "speed-up",
              "frame / draw", "frame / floor", "main / raster", "raster / floor");
  for (int level : kLevels) {
    for (Size size : kSizes) {
      const double perBug = t(name("per-bug", level, size));
      const double batched = t(name("batched", level, size));
      const double draw = t(name("draw-only", level, size));
      const std::string both = name("frame+floor", level, size) + kSuffix;
      const double frameMs = reporter.counter(both, "frame_ms"), floorMs = reporter.counter(both, "floor_ms");
      const double mainMs = reporter.counter(both, "main_ms"), rasterMs = reporter.counter(both, "raster_ms");
      const double floorRasterMs = reporter.counter(both, "floor_raster_ms");
      if (batched <= 0 || floorMs <= 0 || floorRasterMs <= 0) continue;  // not run (--benchmark_filter)
      std::printf("level %d %-12s %10.1f %10.1f %8.2fx %11.2fx %12.2fx %12.2fx %13.2fx\n", level,
                  sizeName(size).c_str(), perBug, batched, perBug > 0 ? perBug / batched : 0.0,
                  draw > 0 ? batched / draw : 0.0, frameMs / floorMs, mainMs / rasterMs, rasterMs / floorRasterMs);
    }
  }
  benchmark::Shutdown();
  return 0;
}
