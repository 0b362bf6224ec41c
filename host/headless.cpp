#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/frontends.h"
#include "host/recorder.h"
#include "host/session.h"
#include "platform/egl_surface.h"
#include "platform/png_writer.h"
#include "platform/run_loop.h"
#include "simulation/dump.h"

namespace glimvex::host {
namespace {

// Headless time: one frame every 0.025 s of the virtual clock, 40 a second.
constexpr double kFrameSeconds = 0.025;
constexpr int kFramesPerSecond = 40;

volatile std::sig_atomic_t gStopSignal = 0;
void onStopSignal(int sig) { gStopSignal = sig; }

// A missing folder is reported before any frame is rendered.
bool folderExists(const std::string& file, std::string* why) {
  std::filesystem::path dir = std::filesystem::path(file).parent_path();
  if (dir.empty()) return true;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  *why = "cannot write " + file + ": no folder " + dir.string();
  return false;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "glimvex: %s\n", message.c_str());
  return 1;
}

}  // namespace

int runHeadless(const Options& o) {
  // From the start: a stop request must never leave half-written files.
  gStopSignal = 0;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::string why;
  if (o.output && !folderExists(o.output->fileFor(1), &why)) return failure(why);
  if (!o.record.empty() && !folderExists(o.record, &why)) return failure(why);
  if (!o.dumpSwarm.empty() && !folderExists(o.dumpSwarm, &why)) return failure(why);

  std::unique_ptr<GLSurface> surface = createOffscreenSurface(o.width, o.height, &why);
  if (!surface) return failure("cannot render offscreen: " + why);

  std::unique_ptr<WebmRecorder> recorder;
  if (!o.record.empty()) {
    recorder = WebmRecorder::open(o.record, o.width, o.height, kFramesPerSecond, &why);
    if (!recorder) return failure("cannot record: " + why);
  }

  VirtualRunLoop clock;
  SessionSettings settings = settingsFrom(o);
  settings.pacedClock = [&clock] { return clock.now(); };

  Session session(settings, *surface, clock);
  session.create(o.width, o.height);
  session.start();

  std::vector<unsigned char> pixels;
  auto grab = [&]() -> bool {
    int w = 0, h = 0;
    if (!session.surface().readPixels(pixels, w, h) || w != o.width || h != o.height) {
      why = "cannot read the rendered frame back";
      return false;
    }
    // A picture of what a screen shows: opaque, whatever blending left in
    // the framebuffer's alpha.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return true;
  };

  for (int frame = 1; frame <= o.frames; ++frame) {
    if (gStopSignal) {
      session.stop();
      return failure("interrupted at frame " + std::to_string(frame) + "; nothing written");
    }
    clock.advance(kFrameSeconds);  // the camera refresh fires on the way
    session.tick();
    const bool everyFrame = o.output && o.output->numbered();
    if (!everyFrame && !recorder) continue;
    if (!grab()) return failure(why);
    if (everyFrame && !writePNG(o.output->fileFor(frame), pixels.data(), o.width, o.height, &why)) {
      return failure(why);
    }
    if (recorder && !recorder->addFrame(pixels.data(), &why)) return failure("recording failed: " + why);
  }

  if (o.output && !o.output->numbered()) {
    if (!grab()) return failure(why);
    if (!writePNG(o.output->fileFor(o.frames), pixels.data(), o.width, o.height, &why)) return failure(why);
  }
  if (!o.dumpSwarm.empty()) {
    BugWorld* world = session.world();
    if (!world) return failure("no swarm to dump: the camera could not be opened");
    if (!dumpSwarmToFile(*world, o.dumpSwarm)) return failure("cannot write " + o.dumpSwarm);
  }
  session.stop();
  if (recorder && !recorder->finish(&why)) return failure("recording failed: " + why);
  return 0;
}

}  // namespace glimvex::host
