// Cost of one level-4 world step (40000 bug updates, no GL) over a camera-like
// frame, against a baseline pass over the same bugs in the same run: the
// figure that matters is the ratio, which shared, noisy machines keep steady.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "simulation/BugWorld.h"
#include "simulation/ParameterTable.h"

namespace {

class BenchFrame : public glimvex::FrameImage {
 public:
  unsigned char* bitmapData() override { return pixels; }
  unsigned char pixels[glimvex::kFrameBytes];
};

// A soft face-like picture: a skin-toned ellipse with dark eyes on a blue wall,
// so the swarm spends its time in all three states as with a real camera.
std::unique_ptr<BenchFrame> cameraLikeFrame() {
  auto f = std::make_unique<BenchFrame>();
  for (int y = 0; y < glimvex::kFrameHeight; ++y) {
    for (int x = 0; x < glimvex::kFrameWidth; ++x) {
      unsigned char* px = f->pixels + y * glimvex::kFrameBytesPerRow + 4 * x;
      const double fx = (x - 100) / 45.0, fy = (y - 75) / 60.0;
      const bool face = fx * fx + fy * fy < 1;
      const bool eye = (std::pow((x - 83) / 8.0, 2) + std::pow((y - 62) / 5.0, 2) < 1) ||
                       (std::pow((x - 117) / 8.0, 2) + std::pow((y - 62) / 5.0, 2) < 1);
      const int shade = (x * 7 + y * 3) % 23;
      px[0] = static_cast<unsigned char>(eye ? 30 : face ? 220 - shade : 40 + shade);
      px[1] = static_cast<unsigned char>(eye ? 25 : face ? 170 - shade : 70 + shade);
      px[2] = static_cast<unsigned char>(eye ? 20 : face ? 140 - shade : 160 + 2 * shade);
      px[3] = 255;
    }
  }
  return f;
}

struct Fixture {
  Fixture() {
    table.random.reseed(1);
    table.winSize = glimvex::Size{768, 480};
    table.xratio = (1 / (table.winSize.width + 1)) * 200;
    table.yratio = 0.3118503f;
    BugPreset(table).applyPreset(4);
    world = std::make_unique<BugWorld>(table);
    world->publishFrame(cameraLikeFrame());
    for (int i = 0; i < 200; ++i) world->updateOnly();  // past the start-up burst
  }
  glimvex::ParameterTable table;
  std::unique_ptr<BugWorld> world;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Time per active bug, shown next to each run's time per world step.
benchmark::Counter perBug() {
  return benchmark::Counter(static_cast<double>(fixture().table.NUM_BUG_NOW),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline: one pass over the same 40000 bugs that reads a position and a
// colour and writes a float, the least any step must do.
void BM_BaselinePass(benchmark::State& state) {
  auto& bugs = fixture().world->bugs();
  const int count = fixture().table.NUM_BUG_NOW;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      Bug& b = bugs[i];
      b.animIndex = static_cast<float>(b.animIndex + (b.p.x + b.color.y) * 1e-9);
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_bug"] = perBug();
}

void BM_WorldStepLevel4(benchmark::State& state) {
  BugWorld& world = *fixture().world;
  for (auto _ : state) {
    world.updateOnly();
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_bug"] = perBug();
}

// The same step as in the module, where the texture manager is published and
// every sampling and steering takes the frame lock.
void BM_WorldStepLevel4Locked(benchmark::State& state) {
  BugWorld& world = *fixture().world;
  glimvex::MonitorObject lockHolder;
  fixture().table.textures = &lockHolder;
  for (auto _ : state) {
    world.updateOnly();
    benchmark::ClobberMemory();
  }
  fixture().table.textures = nullptr;
  state.counters["ns_per_bug"] = perBug();
}

BENCHMARK(BM_BaselinePass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldStepLevel4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldStepLevel4Locked)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double base = reporter.time("BM_BaselinePass");
  for (const char* name : {"BM_WorldStepLevel4", "BM_WorldStepLevel4Locked"}) {
    const double step = reporter.time(name);
    if (base <= 0 || step <= 0) continue;
    std::printf("%s: %.1f us per level-4 world step (%.2f ns per bug step), %.1f x the baseline pass\n", name, step,
                step * 1000 / glimvex::kMaxBugs, step / base);
  }
  benchmark::Shutdown();
  return 0;
}
