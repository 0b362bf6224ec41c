// glimvex: the swarm in a window, full screen, under XScreenSaver, or
// headless to pictures and video.
#include <csignal>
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
#include "platform/core/i18n.h"
#include "platform/core/log.h"
#include "platform/core/stop_signals.h"

namespace {

constexpr const char* kAutoOutput = "glimvex.png";

// As GNU programs and XScreenSaver's hacks do: the problem in one line, and
// where to read more; the whole usage would bury it.
int refuse(const std::string& why) {
  glimvex::tellError("%s", why.c_str());
  if (!glimvex::logGoesToJournal()) std::fprintf(stderr, "%s\n", _("Try 'glimvex --help' for more information."));
  return 2;
}

// After the run has cleaned up behind itself: the end a pipe's writer gets
// when its reader has had enough, the way `cat` gets it.
int endAsAClosedPipeDoes() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  return glimvex::host::kReaderWentAwayStatus;
}

// Our own window (or XScreenSaver's) on the display system chosen for this
// run. Wayland chosen only because $WAYLAND_DISPLAY is set gives way to
// X11 when it fails and $DISPLAY names a server.
// --saver likewise (runX11Saver or runWaylandSaver).
int runWindow(const glimvex::host::Options& o, std::string* fallbackMessage) {
  using namespace glimvex::host;
  const bool saver = o.frontEnd == FrontEnd::Saver;
  const DisplayChoice choice = chooseDisplaySystem(o, std::getenv("GDK_BACKEND"), std::getenv("WAYLAND_DISPLAY"));
  // GTK's windows (the settings, the camera dialog) go where ours goes,
  // also when Wayland gives way to X11 (GTK opens its display later).
  auto x11 = [&] {
    setenv("GDK_BACKEND", "x11", 1);
    return saver ? runX11Saver(o) : runX11(o, fallbackMessage);
  };
  auto wayland = [&](std::string* failure) {
    setenv("GDK_BACKEND", "wayland", 1);
    return saver ? runWaylandSaver(o, failure) : runWayland(o, failure);
  };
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
    glimvex::tellError("%s", why.c_str());
    return 1;
  }
  glimvex::tellNotice(_("%s; using X11 (%s) instead"), why.c_str(), x11Display);
  return x11();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace glimvex::host;
  glimvex::setUpTranslations();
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
    const std::string listing = cameraListing(*glimvex::systemCameraDirectory(), o.verbose);
    if (listing.empty()) glimvex::tellWarning(_("no camera is connected"));
    std::fputs(listing.c_str(), stdout);
    return 0;
  }
  if (o.addToXScreenSaver) return runAddToXScreenSaver();
  if (o.camera) {
    std::string why;
    const std::optional<std::string> source = cameraOption(*o.camera, *glimvex::systemCameraDirectory(), &why);
    if (!source) {
      glimvex::tellError("%s", why.c_str());
      return 1;
    }
    o.camera = *source;
  }

  // -display names the X server for everything that opens one (GLX, GTK).
  if (!o.display.empty()) setenv("DISPLAY", o.display.c_str(), 1);

  // One way to stop for every front end, from here on, while the process is
  // still single-threaded; none of them arms it again, so a stop asked for
  // while --auto turns from the window to a picture is not forgotten.
  glimvex::catchStopSignals();

  switch (o.frontEnd) {
    case FrontEnd::Headless: {
      const int status = runHeadless(o);
      return status == kReaderWentAwayStatus ? endAsAClosedPipeDoes() : status;
    }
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
  std::string from = o.camera ? *o.camera : _("the camera");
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
      from = glimvex::format(_("the test pattern (no camera: %s)"), noCamera.c_str());
    }
  }
  glimvex::tellNotice(_("no window (%s); rendering %d frames of %dx%d from %s instead"), why.c_str(),
               o.frames, o.width, o.height, from.c_str());
  const int headless = runHeadless(o);
  if (headless == kReaderWentAwayStatus) return endAsAClosedPipeDoes();
  // Standard output carries the picture or video when one of them is "-":
  // then what was written is said on standard error, and "-" not at all.
  const bool dataOnStdout = (o.output && o.output->text() == kStandardOutputName) ||
                            o.record == kStandardOutputName || o.dumpSwarm == kStandardOutputName;
  auto wrote = [&](const std::string& path) {
    if (path == kStandardOutputName) return;
    const std::string shown = std::filesystem::absolute(path).string();
    if (dataOnStdout)
      glimvex::tellNotice(_("wrote %s"), shown.c_str());
    else
      std::printf(_("glimvex: wrote %s\n"), shown.c_str());
  };
  if (headless == 0 && o.output) wrote(o.output->numbered() ? o.output->text() : o.output->fileFor(o.frames));
  if (headless == 0 && !o.record.empty()) wrote(o.record);
  return headless;
}
