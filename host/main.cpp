// glimvex: the swarm in a window, full screen, under XScreenSaver, or
// headless to pictures and video.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/camera_watch.h"
#include "host/display_choice.h"
#include "host/frontends.h"
#include "host/host_settings.h"
#include "host/xscreensaver_file.h"
#include "host/session.h"
#include "host/options.h"
#include "module/GlimvexView.h"
#include "platform/gl/gl_surface.h"
#include "platform/core/log.h"
#include "platform/core/stop_signals.h"

namespace {

constexpr const char* kAutoOutput = "glimvex.png";

// As GNU programs and XScreenSaver's hacks do: the problem in one line, and
// where to read more; the whole usage would bury it.
int refuse(const std::string& why) {
  std::fprintf(stderr, "glimvex: %s\nTry 'glimvex --help' for more information.\n", why.c_str());
  return 2;
}

// Our own window (or XScreenSaver's) on the display system chosen for this
// run. Wayland chosen only because $WAYLAND_DISPLAY is set gives way to
// X11 when it fails and $DISPLAY names a server.
// --saver likewise (runX11Saver or runWaylandSaver).
int runWindow(const glimvex::host::Options& o, std::string* fallbackMessage) {
  using namespace glimvex::host;
  const bool saver = o.frontEnd == FrontEnd::Saver;
  auto x11 = [&] { return saver ? runX11Saver(o) : runX11(o, fallbackMessage); };
  auto wayland = [&](std::string* failure) { return saver ? runWaylandSaver(o, failure) : runWayland(o, failure); };
  const DisplayChoice choice = chooseDisplaySystem(o, std::getenv("GDK_BACKEND"), std::getenv("WAYLAND_DISPLAY"));
  // GTK's windows (the settings, the camera dialog) go where ours goes.
  if (!o.backend.empty()) setenv("GDK_BACKEND", o.backend.c_str(), 0);
  if (choice.system == DisplaySystem::X11) return x11();
  if (choice.forced) return wayland(fallbackMessage);
  std::string why;
  const int status = wayland(&why);
  if (status >= 0) return status;
  const char* x11Display = std::getenv("DISPLAY");
  if (!x11Display || !*x11Display) {
    if (fallbackMessage) {
      *fallbackMessage = why;
      return -1;
    }
    std::fprintf(stderr, "glimvex: %s\n", why.c_str());
    return 1;
  }
  std::fprintf(stderr, "glimvex: %s; using X11 (%s) instead\n", why.c_str(), x11Display);
  return x11();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace glimvex::host;
  glimvex::installLogWriter();
  glimvex::keepFrameMemory();
  glimvex::fitRasteriserThreads();
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = parseCommandLine(args, std::getenv("XSCREENSAVER_WINDOW"));
  if (!parsed.error.empty()) return refuse(parsed.error);
  Options& o = parsed.options;
  if (o.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("glimvex %s\n", GLIMVEX_VERSION);
    return 0;
  }
  if (o.verbose) glimvex::setVerboseLog(true);
  if (o.listCameras) {
    const std::string listing = cameraListing(*glimvex::systemCameraDirectory());
    if (listing.empty()) std::fprintf(stderr, "glimvex: no camera is connected\n");
    std::fputs(listing.c_str(), stdout);
    return 0;
  }
  if (o.addToXScreenSaver) return runAddToXScreenSaver();

  // -display names the X server for everything that opens one (GLX, GTK).
  if (!o.display.empty()) setenv("DISPLAY", o.display.c_str(), 1);

  // One way to stop for every front end, from here on, while the process is
  // still single-threaded; none of them arms it again, so a stop asked for
  // while --auto turns from the window to a picture is not forgotten.
  glimvex::catchStopSignals();

  switch (o.frontEnd) {
    case FrontEnd::Headless:
      return runHeadless(o);
    case FrontEnd::Configure:
      return runConfigure(o);
    case FrontEnd::Saver:
      return runWindow(o, nullptr);
    default:
      break;
  }
  if (!o.autoFallback) return runWindow(o, nullptr);

  std::string why;
  const int status = runWindow(o, &why);
  if (status >= 0) return status;
  // No display to show the swarm on: a picture instead.
  if (!o.output && o.record.empty()) {
    std::string error;
    o.output = OutputPattern::parse(kAutoOutput, &error);
  }
  o.frontEnd = FrontEnd::Headless;
  std::string from = o.camera ? *o.camera : "the camera";
  if (!o.camera) {
    // The chosen (else the default) camera when there is one, else the test pattern.
    glimvex::ModuleCamera chosen;
    chosen.source = settingsFrom(o).camera.value_or("");
    // Settled here, so that the headless run does not look (and log) again.
    o.camera = chosen.source;
    if (!chosen.source.empty()) from = glimvex::host::describeCamera(chosen.source);
    std::string noCamera;
    if (!GlimvexView::cameraUsable(chosen, &noCamera)) {
      o.camera = "test";
      from = "the test pattern (no camera: " + noCamera + ")";
    }
  }
  std::fprintf(stderr, "glimvex: no window (%s); rendering %d frames of %dx%d from %s instead\n", why.c_str(),
               o.frames, o.width, o.height, from.c_str());
  const int headless = runHeadless(o);
  auto shown = [](const std::string& path) { return std::filesystem::absolute(path).string(); };
  if (headless == 0 && o.output) {
    std::printf("glimvex: wrote %s\n",
                shown(o.output->numbered() ? o.output->text() : o.output->fileFor(o.frames)).c_str());
  }
  if (headless == 0 && !o.record.empty()) std::printf("glimvex: wrote %s\n", shown(o.record).c_str());
  return headless;
}
