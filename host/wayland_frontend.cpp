// Our own window on Wayland: an xdg-shell toplevel drawn through EGL, on the
// same GLib main loop as the X11 window (the compositor's events, GTK, the
// timers, signals), with everything else the window does from WindowHost.
#include <cstdio>

#include "host/frontends.h"
#include "host/window_host.h"
#include "platform/core/log.h"
#include "platform/core/run_loop.h"
#include "platform/wayland/wayland_window.h"
#include "platform/core/i18n.h"

namespace glimvex::host {
namespace {

constexpr int kWindowWidth = 800;  // 4:3 like the camera picture
constexpr int kWindowHeight = 600;
// xdg-shell as Debian 12 has it (version 5) has no "suspended" state, so a
// window the compositor does not show is known by its frame callbacks,
// which stop coming: after this long without one, the camera goes off. A
// compositor showing the window answers within a frame (1/60 s).
constexpr double kHiddenAfterSeconds = 0.5;
constexpr double kRepaintAfterResizeAbove = 0.1;  // seconds between ticks
constexpr char kLostMessage[] = N_("lost the connection to the Wayland compositor");

class WaylandHost final : public WindowHost {
 public:
  WaylandHost(const Options& options, WaylandDisplay& display, WaylandWindow& window)
      : WindowHost(options, window.surface()), display_(display), window_(window) {}

 private:
  void attachWindow() override {
    WaylandInput input;
    input.key = [this](uint32_t sym) {
      if (!done_) onKey(sym);
    };
    display_.setInput(std::move(input));
    window_.setHandlers(
        [this](int width, int height) {
          if (done_) return;
          session_->resize(width, height);
          // The swarm draws at the new size on its next tick; a still
          // picture (or the black before the camera) now.
          if (!session_->created())
            session_->redraw();
          else if (session_->interval() > kRepaintAfterResizeAbove)
            redrawStill();
        },
        [this] { quit(0); });
    window_.surface().setFrameHandler([this] { onFrameShown(); });
    display_.attachToMainLoop([this] {
      sayLost();
      quit(1);
    });
    // GTK has a connection of its own, and may notice first: it then ends
    // the process at once.
    setLostWaylandDisplayHook([this] { sayLost(); });
  }

  void windowReady() override {
    // Configured and about to get its first buffer: the compositor maps it.
    show();
  }

  void detachWindow() override {
    setLostWaylandDisplayHook({});
    display_.setInput({});
    window_.setHandlers({}, {});
    window_.surface().setFrameHandler({});
  }

  void toggleFullScreen() override { window_.toggleFullScreen(); }

  void sayLost() {
    if (!lostSaid_) glimvex::tellError("%s", _(kLostMessage));
    lostSaid_ = true;
  }

  void afterDraw() override { display_.flush(); }

  // The frame waits for the compositor to take the last one; a compositor
  // that stops asking for frames does not show the window.
  bool readyForTick() override {
    if (window_.surface().readyForFrame()) {
      waitingSince_ = -1;
      return true;
    }
    const double now = runLoop_.now();
    if (waitingSince_ < 0) waitingSince_ = now;
    if (now - waitingSince_ >= kHiddenAfterSeconds && !hiddenByCompositor_) {
      hiddenByCompositor_ = true;
      logInfo("Wayland: no frame asked for in %.1f s: the window is not shown, the camera is off",
              now - waitingSince_);
      hide();
    }
    return false;
  }

  void onFrameShown() {
    waitingSince_ = -1;
    if (!hiddenByCompositor_ || done_) return;
    hiddenByCompositor_ = false;
    logInfo("Wayland: the window is shown again, the camera is on");
    show();
  }

  WaylandDisplay& display_;
  WaylandWindow& window_;
  double waitingSince_ = -1;
  bool hiddenByCompositor_ = false;
  bool lostSaid_ = false;
};

}  // namespace

int runWayland(const Options& options, std::string* failure) {
  std::string why;
  std::unique_ptr<WaylandDisplay> display = WaylandDisplay::connect(&why);
  std::unique_ptr<WaylandWindow> window;
  if (display) {
    WaylandWindowOptions own;
    own.width = options.sizeGiven ? options.width : kWindowWidth;
    own.height = options.sizeGiven ? options.height : kWindowHeight;
    own.fullScreen = options.fullscreen;
    window = WaylandWindow::open(*display, own, &why);
  }
  if (!window) {
    if (failure) {
      *failure = "Wayland: " + why;
      return -1;
    }
    glimvex::tellError(_("Wayland: %s"), why.c_str());
    return 1;
  }
  // A keyboard may come later (plugged in, or a virtual one).
  if (!display->hasKeyboard()) logInfo("Wayland: no keyboard yet");
  WaylandHost host(options, *display, *window);
  const int status = host.run();
  window.reset();
  display.reset();
  return status;
}

}  // namespace glimvex::host
