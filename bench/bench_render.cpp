// Whether Mesa's threaded GL dispatch (our stand-in for the platform's
// multithreaded engine) speeds up a full frame: at level 4, 40000 bugs
// stepped and drawn with the c0 sprite into a 1024 x 640 offscreen surface,
// glFinish included (level 2, 13000 bugs, for comparison). The baseline is the
// same frame with the dispatch off, measured in the same run; the figure that
// matters is the ratio.
//
// Each mode gets its own EGL display (Mesa reads the switch when a display is
// set up), its own world from the same seeds and the same warm-up.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/egl_surface.h"
#include "platform/resources.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "simulation/globals.h"

namespace {

class BenchFrame : public FrameImage {
 public:
  unsigned char* bitmapData() override { return pixels.data(); }
  std::vector<unsigned char> pixels = std::vector<unsigned char>(glimvex::kFrameBytes);
};

// A real photograph as the camera would deliver it, 200 x 150 RGBA, so the
// swarm spreads and settles as it does in front of a face.
constexpr const char* kPhoto = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

std::unique_ptr<BenchFrame> photoFrame() {
  auto photo = NSImage::initWithContentsOfFile(kPhoto);
  if (!photo) {
    std::fprintf(stderr, "bench_render: needs %s (package python-matplotlib-data)\n", kPhoto);
    std::exit(1);
  }
  const NSBitmapImageRep small = photo->scaledRepresentation(glimvex::kFrameWidth, glimvex::kFrameHeight);
  auto f = std::make_unique<BenchFrame>();
  for (int y = 0; y < glimvex::kFrameHeight; ++y)
    for (int x = 0; x < glimvex::kFrameWidth; ++x)
      for (int s = 0; s < 4; ++s)
        f->pixels[static_cast<size_t>(y * glimvex::kFrameBytesPerRow + 4 * x + s)] =
            s < 3 ? small.sample(x, y, s) : 255;
  return f;
}

// Mesa names its dispatch thread "<program>:gl0".
bool dispatchThreadRunning() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.find(":gl") != std::string::npos) found = true;
  }
  closedir(dir);
  return found;
}

struct Scene {
  Scene(int level, bool threaded) {
    glimvex::resetGlobals();
    std::srand(11);
    srand48(11);
    glimvex::GLSurfaceOptions options;
    options.threadedDispatch = threaded ? glimvex::ThreadedDispatch::On : glimvex::ThreadedDispatch::Off;
    std::string error;
    surface = glimvex::createOffscreenSurface(1024, 640, &error, options);
    if (!surface) {
      std::fprintf(stderr, "bench_render: %s\n", error.c_str());
      std::exit(1);
    }
    glimvex::setDefaultGLSurface(surface.get());
    BugPreset().applyPreset(level);
    view = GlimvexOpenGLView::initWithFrame(NSMakeRect(0, 0, 1024, 640));
    world = std::make_unique<BugWorld>();
    view->setScene(world.get());
    sprites = GlimvexNiceTextures::initwithView(view.get());
    sprites->useImageAsTexture(NSImage::initWithContentsOfFile(glimvex::pathForResource("c0", "png")), 0);
    textures = sprites.get();
    auto frame = photoFrame();
    srcData = frame->bitmapData();
    camImg = std::move(frame);
    for (int i = 0; i < 80; ++i) view->display();  // past the black frames and the start-up burst
    threadRunning = dispatchThreadRunning();
  }
  ~Scene() {
    textures = nullptr;
    glimvex::setDefaultGLSurface(nullptr);
    sprites.reset();
    view.reset();
    surface.reset();  // the last surface ends the display, so the next mode starts afresh
    glimvex::resetGlobals();
  }
  std::unique_ptr<glimvex::GLSurface> surface;
  std::unique_ptr<GlimvexOpenGLView> view;
  std::unique_ptr<BugWorld> world;
  std::unique_ptr<GlimvexNiceTextures> sprites;
  bool threadRunning = false;
};

void BM_Frame(benchmark::State& state) {
  const bool threaded = state.range(1) != 0;
  Scene scene(static_cast<int>(state.range(0)), threaded);
  if (scene.threadRunning != threaded) {
    state.SkipWithError(threaded ? "Mesa did not start its dispatch thread" : "a dispatch thread is running");
    return;
  }
  for (auto _ : state) scene.view->display();  // drawRect ends with glFinish
  state.counters["bugs_per_s"] = benchmark::Counter(static_cast<double>(NUM_BUG_NOW), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Frame)
    ->ArgNames({"level", "threaded"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int level : {4, 2}) {
    const std::string name = "BM_Frame/level:" + std::to_string(level) + "/threaded:";
    const auto off = reporter.times.find(name + "0/min_time:2.000/real_time");
    const auto on = reporter.times.find(name + "1/min_time:2.000/real_time");
    if (off == reporter.times.end() || on == reporter.times.end() || on->second <= 0) continue;
    std::printf("level-%d frame: %.1f ms without, %.1f ms with threaded dispatch: %.2f x as fast with it\n", level,
                off->second, on->second, off->second / on->second);
  }
  benchmark::Shutdown();
  return 0;
}
