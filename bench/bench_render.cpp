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
//     pixels, a part of the frame no work on the main thread can remove;
//   - the software tier's whole frame against the same fill floor, and the
//     CPU time of every thread of the process per second of screen time at
//     40 frames a second (level 2 and 4, 1280x720) for the software tier,
//     the batch and the fill floor itself (drawn on the same ticks);
//   - the screen split into 1, 2 and 4 bands, each drawn by a GL context and
//     thread of its own and put together in the main context, against the
//     plain batch, drawn alone and as whole frames (the same pixels, checked
//     once per case; copy_ms is the main context's time putting them together).
// --benchmark_repetitions=N keeps the fastest of N runs of each.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <dirent.h>
#include <time.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "bench/ratio_reporter.h"
#include "platform/gl/egl_surface.h"
#include "platform/gl/gl_surface.h"
#include "platform/core/resources.h"
#include "render/BatchRenderer.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "render/SoftRaster.h"
#include "render/SwarmStepper.h"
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
    table().random.reseed(11);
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
  glimvex::BugBatch steppedBatch;  // the banded frames', kept for its room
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
void frameAndFloor(benchmark::State& state, int level, Size size, glimvex::Renderer renderer) {
  using Clock = std::chrono::steady_clock;
  Scene& scene = sceneFor(level, size);
  scene.view->setRenderer(renderer);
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
  scene.view->setRenderer(glimvex::Renderer::Batched);
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = frameMs / n;
  state.counters["floor_ms"] = floorMs / n;
  state.counters["main_ms"] = mainMs / n;
  state.counters["raster_ms"] = rasterMs / n;
  state.counters["floor_raster_ms"] = floorRasterMs / n;
}

// The CPU time of the whole process (every thread: the program's, the
// stepper's, the blending pool's and the GL's) per second of screen time, at
// the program's own pace of 40 frames a second: `renderer`'s frames, or
// (floor) the fill floor's, drawn on the same ticks.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void cpuPerScreenSecond(benchmark::State& state, int level, Size size, glimvex::Renderer renderer, bool floor) {
  Scene& scene = sceneFor(level, size);
  scene.view->setRenderer(renderer);
  glimvex::BatchRenderer floorRenderer;
  constexpr int kFrames = 120;             // three seconds of screen time
  constexpr long kTickNs = 25'000'000;     // 40 frames a second
  double cpu = 0, wall = 0;
  long late = 0;
  for (auto _ : state) {
    const glimvex::BugBatch floorBatch = fillFloorOf(scene);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      if (floor) {
        scene.view->updateProjection();
        glClear(GL_COLOR_BUFFER_BIT);
        floorRenderer.draw(floorBatch);
        scene.surface->flushBuffer();
      } else {
        scene.view->display();
      }
      next.tv_nsec += kTickNs;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) {
        ++late;
        next = now;  // late: the next tick follows, none made up
      } else {
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    }
    cpu += processCpuSeconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  scene.view->setRenderer(glimvex::Renderer::Batched);
  state.counters["cpu_per_s"] = cpu / wall;
  state.counters["late_frames"] = static_cast<double>(late) / static_cast<double>(state.iterations());
}

// One recorded frame of the swarm set up once and blended again and again on
// one thread by one of the software kernels, over the whole picture: the
// kernels' own cost, in this thread's CPU time (which a busy machine
// disturbs less than the clock on the wall).
void kernelAlone(benchmark::State& state, int level, Size size, glimvex::soft::KernelChoice kernel) {
  Scene& scene = sceneFor(level, size);
  const glimvex::ParameterTable& t = scene.table();
  glimvex::BugBatch batch;
  batch.begin(glimvex::orthoMatrix(0, t.winSize.width, 0, t.winSize.height, -99000, 99000), 11.0f * t.BUG_SIZE);
  scene.world->drawNow(batch);
  std::vector<glimvex::BatchVertex> corners;
  batch.expandQuads(corners);
  glimvex::soft::Setup setup;
  setup.width = size.width;
  setup.height = size.height;
  setup.halfWidth = size.width * 0.5f;
  setup.halfHeight = size.height * 0.5f;
  std::vector<glimvex::soft::Bug> bugs(batch.size());
  std::vector<glimvex::soft::RowSpan> spans(batch.size());
  glimvex::soft::setUp(setup, corners.data(), 0, batch.size(), bugs.data(), spans.data());
  std::vector<uint32_t> texels(32 * 32);
  glBindTexture(GL_TEXTURE_2D, (*scene.sprites->multiTexNames)[0]);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glimvex::soft::Sprite sprite{32, 32, 5, 31, 31, texels.data()};
  glimvex::soft::SpriteTables tables;
  tables.build(sprite);
  glimvex::soft::Target target;
  target.width = size.width;
  target.height = size.height;
  target.stride = size.width + glimvex::soft::kPadding;
  std::vector<uint32_t> pixels(static_cast<size_t>(target.stride) * size.height, 0xff000000u);
  target.pixels = pixels.data();
  double cpuMs = 0;
  for (auto _ : state) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    kernel.kernel(bugs.data(), spans.data(), 0, bugs.size(), 0, size.height, sprite, target);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpuMs += (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  }
  state.counters["cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
  state.counters["bugs"] = static_cast<double>(bugs.size());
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

// The screen cut into horizontal bands, each drawn by a GL context of its
// own on a thread of its own (sharing the main context's textures), with
// the bugs whose quads reach into the band, in their order, under the same
// full-size viewport and a scissor; the main context then copies each band
// into its frame. Every pixel sees the same quads blended in the same order.
// Each band draws into a pbuffer like the main surface's, read back and
// copied in with glDrawPixels: Mesa draws a window-system surface the other
// way up from a framebuffer object, and a band drawn into one came out about
// a thousand pixels a frame one level off.
class Bands {
 public:
  Bands(Scene& scene, int count) : scene_(scene), width_(scene.size.width), height_(scene.size.height) {
    scene.surface->makeCurrentContext();
    display_ = eglGetCurrentDisplay();
    EGLContext main = eglGetCurrentContext();
    EGLint id = 0;
    eglQueryContext(display_, main, EGL_CONFIG_ID, &id);
    const EGLint wanted[] = {EGL_CONFIG_ID, id, EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    eglChooseConfig(display_, wanted, &config, 1, &n);
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    texture_ = (*scene.sprites->multiTexNames)[0];
    bands_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      Band& b = bands_[static_cast<size_t>(i)];
      b.y0 = height_ * i / count;
      b.y1 = height_ * (i + 1) / count;
      b.context = eglCreateContext(display_, config, main, attributes);
      const EGLint surfaceAttributes[] = {EGL_WIDTH, width_, EGL_HEIGHT, height_, EGL_NONE};
      b.surface = eglCreatePbufferSurface(display_, config, surfaceAttributes);
      if (b.context == EGL_NO_CONTEXT || b.surface == EGL_NO_SURFACE) {
        std::fprintf(stderr, "bench_render: no shared context and pbuffer for a band\n");
        std::exit(1);
      }
    }
    for (Band& b : bands_) b.thread = std::thread([this, &b] { run(b); });
    // The main context's own framebuffers to read each band's picture from.
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return readyCount_ == bands_.size(); });
    lock.unlock();
    scene.surface->makeCurrentContext();
  }
  ~Bands() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    go_.notify_all();
    for (Band& b : bands_) b.thread.join();
    scene_.surface->makeCurrentContext();
    for (Band& b : bands_) {
      eglDestroySurface(display_, b.surface);
      eglDestroyContext(display_, b.context);
    }
  }

  // A frame in pieces: start() before `batch` is recorded (it must have room
  // for every bug by then: the bands read it while it grows), publish(n) once
  // its first n bugs are in, finish() puts the bands together in the main
  // context once every band has drawn.
  void start(glimvex::BugBatch& batch, size_t bugs) {
    batch.reserve(bugs);
    std::lock_guard<std::mutex> lock(mutex_);
    bugs_ = bugs;
    recorded_ = batch.instances().data();
    published_ = 0;
    finished_ = false;
    ++frame_;
    doneCount_ = 0;
    go_.notify_all();
  }
  void publish(size_t n) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      published_ = n;
    }
    go_.notify_all();
  }
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_ = true;
    go_.notify_all();
    ready_.wait(lock, [&] { return doneCount_ == bands_.size(); });
    lock.unlock();
    const auto c0 = std::chrono::steady_clock::now();
    // Copied as they are: no blending, no texturing.
    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const Band& b : bands_) {
      glWindowPos2i(0, b.y0);
      glDrawPixels(width_, b.y1 - b.y0, GL_BGRA, GL_UNSIGNED_BYTE, b.pixels.data());
    }
    glPopAttrib();
    glFinish();
    copyMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count();
    ++copies_;
  }
  // The main context's time per frame for putting the bands together.
  double copyMs() const { return copies_ ? copyMs_ / copies_ : 0; }
    // A recorded batch, whole.
  void draw(glimvex::BugBatch& batch) {
    start(batch, batch.size());
    publish(batch.size());
    finish();
  }

 private:
  struct Band {
    int y0 = 0, y1 = 0;  // window rows [y0, y1)
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // a pbuffer like the main one: drawn the same way up
    std::vector<unsigned char> pixels;    // the band's rows, read back
    glimvex::BugBatch batch;
    std::thread thread;
  };

  void run(Band& b) {
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(display_, b.surface, b.surface, b.context);
    glViewport(0, 0, width_, height_);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, b.y0, width_, b.y1 - b.y0);
    glShadeModel(GL_FLAT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glClearColor(0, 0, 0, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    b.pixels.resize(static_cast<size_t>(width_) * (b.y1 - b.y0) * 4);
    glFinish();
    const glimvex::ParameterTable& t = scene_.table();
    // A quad reaches at most its half side times sqrt 2 from its centre;
    // a pixel more either way for the rounding.
    const double rowsPerUnit = height_ / static_cast<double>(t.winSize.height);
    const double reach = 11.0 * t.BUG_SIZE * 1.4142136 * rowsPerUnit + 2;
    const glimvex::Matrix4 projection =
        glimvex::orthoMatrix(0, t.winSize.width, 0, t.winSize.height, -99000, 99000);
    auto renderer = std::make_unique<glimvex::BatchRenderer>();
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    ++readyCount_;
    ready_.notify_all();
    for (;;) {
      go_.wait(lock, [&] { return quit_ || frame_ != seen; });
      if (quit_) break;
      seen = frame_;
      const size_t bugs = bugs_;
      lock.unlock();
      b.batch.begin(projection, 11.0f * t.BUG_SIZE);
      renderer->begin(bugs);
      glClear(GL_COLOR_BUFFER_BIT);
      size_t taken = 0;
      for (;;) {
        lock.lock();
        go_.wait(lock, [&] { return published_ > taken || finished_; });
        const size_t ready = published_;
        const bool last = finished_;
        const glimvex::BugInstance* recorded = recorded_;
        lock.unlock();
        const size_t before = b.batch.size();
        for (; taken < ready; ++taken) {
          const glimvex::BugInstance& q = recorded[taken];
          const double row = q.y * rowsPerUnit;
          if (row + reach < b.y0 || row - reach > b.y1) continue;
          b.batch.setColor(q.r, q.g, q.b, q.a);
          b.batch.add(q.x, q.y, q.z, q.angle);
        }
        if (b.batch.size() > before) renderer->submit(b.batch);
        if (last && taken == ready) break;
      }
      renderer->end(b.batch);
      glReadPixels(0, b.y0, width_, b.y1 - b.y0, GL_BGRA, GL_UNSIGNED_BYTE, b.pixels.data());
      lock.lock();
      ++doneCount_;
      ready_.notify_all();
    }
    lock.unlock();
    renderer.reset();
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }

  Scene& scene_;
  int width_, height_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  GLuint texture_ = 0;
  std::vector<Band> bands_;
  std::mutex mutex_;
  std::condition_variable go_, ready_;
  const glimvex::BugInstance* recorded_ = nullptr;  // the frame's batch, growing
  size_t bugs_ = 0, published_ = 0;
  bool finished_ = false;
  uint64_t frame_ = 0;
  size_t readyCount_ = 0, doneCount_ = 0;
  double copyMs_ = 0;
  int copies_ = 0;
  bool quit_ = false;
};

// The frame's pixels, read back from the main context.
std::vector<unsigned char> framePixels(Scene& scene) {
  std::vector<unsigned char> rgba(static_cast<size_t>(scene.size.width) * scene.size.height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, scene.size.width, scene.size.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

// The batch in bands against the plain batch, frame about frame so that both
// see the same load. Drawn alone (`step` false): one recorded batch drawn
// again and again, plainly and in bands (and their pixels compared once).
// Whole frames (`step` true): the view's own batched frame against the same
// frame in bands, the swarm stepped on a thread of its own as the view does
// and handed to the bands as many bugs at a time as the view hands the GL.
void bandsAgainstPlain(benchmark::State& state, int level, Size size, int bands, bool step) {
  using Clock = std::chrono::steady_clock;
  Scene& scene = sceneFor(level, size);
  scene.surface->makeCurrentContext();
  const glimvex::ParameterTable& t = scene.table();
  const glimvex::Matrix4 projection = glimvex::orthoMatrix(0, t.winSize.width, 0, t.winSize.height, -99000, 99000);
  glimvex::BugBatch batch;
  batch.begin(projection, 11.0f * t.BUG_SIZE);
  scene.world->drawNow(batch);
  glimvex::BatchRenderer plain;
  Bands banded(scene, bands);
  glimvex::SwarmStepper stepper;
  const auto drawPlain = [&] {
    if (step) {
      scene.view->display();
      return;
    }
    scene.view->updateProjection();
    glClear(GL_COLOR_BUFFER_BIT);
    plain.draw(batch);
    scene.surface->flushBuffer();
  };
  const auto drawBanded = [&] {
    scene.view->updateProjection();
    glClear(GL_COLOR_BUFFER_BIT);
    if (step) {
      glimvex::BugBatch& stepped = scene.steppedBatch;
      stepped.begin(projection, 11.0f * t.BUG_SIZE);
      banded.start(stepped, static_cast<size_t>(scene.world->activeBugs()));
      stepper.run(
          [&](const glimvex::SwarmStepper::Publish& publish) {
            scene.world->drawNow(stepped, GlimvexOpenGLView::kBugsPerSubmit, [&] { publish(stepped.size()); });
          },
          [&](size_t n) { banded.publish(n); });
      banded.finish();
    } else {
      banded.draw(batch);
    }
    scene.surface->flushBuffer();
  };
  if (!step) {  // the same pixels as the plain batch, or the figures mean nothing
    drawBanded();
    const std::vector<unsigned char> mine = framePixels(scene);
    drawPlain();
    if (mine != framePixels(scene)) state.SkipWithError("the bands' pixels differ from the plain batch's");
  }
  double plainMs = 0, bandedMs = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    drawPlain();
    const Clock::time_point t1 = Clock::now();
    drawBanded();
    const Clock::time_point t2 = Clock::now();
    plainMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    bandedMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plainMs / n;
  state.counters["banded_ms"] = bandedMs / n;
  state.counters["copy_ms"] = banded.copyMs();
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
      benchmark::RegisterBenchmark(name("frame+floor", level, size).c_str(), frameAndFloor, level, size,
                                   glimvex::Renderer::Batched)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
      benchmark::RegisterBenchmark(name("software+floor", level, size).c_str(), frameAndFloor, level, size,
                                   glimvex::Renderer::Software)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
    }
  }
  const Size k720 = {1280, 720};
  for (const glimvex::soft::KernelChoice& k : glimvex::soft::availableKernels())
    benchmark::RegisterBenchmark(name((std::string("kernel-") + k.name).c_str(), 4, k720).c_str(), kernelAlone, 4,
                                 k720, k)
        ->Unit(benchmark::kMillisecond)->MinTime(0.5);
  for (int level : {2, 4}) {
    for (const char* what : {"cpu-software", "cpu-batched", "cpu-floor"}) {
      const bool floor = std::string(what) == "cpu-floor";
      const glimvex::Renderer r =
          std::string(what) == "cpu-software" ? glimvex::Renderer::Software : glimvex::Renderer::Batched;
      benchmark::RegisterBenchmark(name(what, level, k720).c_str(), cpuPerScreenSecond, level, k720, r, floor)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
  }
  const int kBandCounts[] = {1, 2, 4};
  for (int level : kLevels) {
    for (Size size : kSizes) {
      for (int bands : kBandCounts) {
        for (bool step : {false, true}) {
          const std::string what = std::string(step ? "frame-in-bands-" : "draw-in-bands-") + std::to_string(bands);
          benchmark::RegisterBenchmark(name(what.c_str(), level, size).c_str(), bandsAgainstPlain, level, size,
                                       bands, step)
              ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
        }
      }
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
  std::printf("\nSoftware tier:\n%-20s %12s %13s %13s\n", "", "software ms", "frame / floor", "batched / floor");
  for (int level : kLevels) {
    for (Size size : kSizes) {
      const std::string sw = name("software+floor", level, size) + kSuffix;
      const std::string gl = name("frame+floor", level, size) + kSuffix;
      const double swFrame = reporter.counter(sw, "frame_ms"), swFloor = reporter.counter(sw, "floor_ms");
      const double glFrame = reporter.counter(gl, "frame_ms"), glFloor = reporter.counter(gl, "floor_ms");
      if (swFloor <= 0) continue;
      std::printf("level %d %-12s %12.2f %12.2fx %12.2fx\n", level, sizeName(size).c_str(), swFrame,
                  swFrame / swFloor, glFloor > 0 ? glFrame / glFloor : 0.0);
    }
  }
  std::printf("\nOne level-4 frame at 1280x720 blended on one thread (CPU ms):");
  for (const glimvex::soft::KernelChoice& k : glimvex::soft::availableKernels()) {
    const double ms = reporter.counter(name((std::string("kernel-") + k.name).c_str(), 4, k720) + "/min_time:0.500",
                                       "cpu_ms");
    if (ms > 0) std::printf(" %s %.1f", k.name, ms);
  }
  std::printf("\n");
  std::printf("\nCPU seconds per second of screen time at 40 fps (all threads):\n%-20s %9s %9s %9s %12s\n", "",
              "software", "batched", "floor", "sw / floor");
  for (int level : {2, 4}) {
    const auto cpu = [&](const char* what) {
      return reporter.counter(name(what, level, k720) + "/iterations:1/real_time", "cpu_per_s");
    };
    const double sw = cpu("cpu-software"), gl = cpu("cpu-batched"), fl = cpu("cpu-floor");
    if (fl <= 0) continue;
    std::printf("level %d %-12s %9.2f %9.2f %9.2f %11.2fx\n", level, sizeName(k720).c_str(), sw, gl, fl, sw / fl);
  }
  std::printf("\nIn bands, against the plain batch (drawn alone / whole frame):\n%-20s", "");
  for (int bands : kBandCounts) std::printf(" %7d bands", bands);
  std::printf("\n");
  for (int level : kLevels) {
    for (Size size : kSizes) {
      std::string line;
      bool any = false;
      for (int bands : kBandCounts) {
        char cell[32];
        double r[2] = {0, 0};
        for (bool step : {false, true}) {
          const std::string b = name((std::string(step ? "frame-in-bands-" : "draw-in-bands-") + std::to_string(bands)).c_str(), level, size) + kSuffix;
          const double plainMs = reporter.counter(b, "plain_ms"), bandedMs = reporter.counter(b, "banded_ms");
          if (plainMs > 0 && bandedMs > 0) r[step] = bandedMs / plainMs;
        }
        any = any || r[0] > 0 || r[1] > 0;
        std::snprintf(cell, sizeof cell, " %5.2f/%5.2fx", r[0], r[1]);
        line += cell;
      }
      if (any) std::printf("level %d %-12s%s\n", level, sizeName(size).c_str(), line.c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
