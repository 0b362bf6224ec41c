// The X11 front ends: our own window, XScreenSaver's window and the root
// window, all on one GLib main loop (X events, GTK, the timers, signals).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "host/frontends.h"
#include "host/window_host.h"
#include "platform/gl/glx_surface.h"
#include "platform/gtk/sheet.h"
#include "platform/core/resources.h"
#include "platform/x11/x11_window.h"
#include "platform/core/log.h"
#include "platform/core/i18n.h"

namespace glimvex::host {
namespace {

constexpr int kWindowWidth = 800;  // 4:3 like the camera picture
constexpr int kWindowHeight = 600;
constexpr double kRepaintOnExposeAbove = 0.1;  // seconds between ticks

// GTK puts its own I/O error handler in place of ours when it opens its
// display (while the module loads its settings window), and that one may end
// the process without a word: ours goes back once GTK is up.
void keepOurIOErrorHandler() { reinstallLostConnectionHandler(); }

class X11Host final : public WindowHost {
 public:
  X11Host(const Options& options, GLXWindowSurface& surface, X11ErrorTrap& errors)
      : WindowHost(options, surface),
        glx_(surface),
        errors_(errors),
        display_(surface.display()),
        window_(surface.window()),
        fullScreen_(display_, window_) {}

 private:
  void attachWindow() override {
    if (!glx_.ownsWindow()) watchForeignWindow(display_, window_);
    events_ = std::make_unique<X11EventSource>(display_, [this](XEvent& e) { onEvent(e); });
  }

  void windowReady() override {
    if (glx_.ownsWindow() && options_.fullscreen) fullScreen_.set(true);
    const std::optional<X11WindowInfo> shown = windowInfo(display_, window_);
    if (shown && shown->mapped) show();
  }

  void detachWindow() override { events_.reset(); }
  void toggleFullScreen() override { fullScreen_.toggle(); }
  void afterDraw() override { checkErrors(); }
  void afterGtk() override { keepOurIOErrorHandler(); }
  // The window manager keeps them over our window and names them as ours.
  void ownDialog(GtkWindow* dialog) override {
    if (glx_.ownsWindow()) setTransientForX11Window(dialog, window_);
  }

  // The window went away under us (XScreenSaver destroyed it) or the server
  // refused a request: end cleanly rather than the way Xlib would.
  void checkErrors() {
    XSync(display_, False);
    const int code = errors_.error();
    if (code == 0 || done_) return;
    if (windowGone()) {
      quit(0);
      return;
    }
    glimvex::tellError(_("X error: %s"), x11ErrorText(display_, code).c_str());
    quit(1);
  }

  bool windowGone() { return !windowInfo(display_, window_); }

  void onEvent(XEvent& e) {
    if (done_) return;
    switch (e.type) {
      case ConfigureNotify:
        if (e.xconfigure.window == window_) session_->resize(e.xconfigure.width, e.xconfigure.height);
        break;
      case Expose:
        // The swarm repaints on its next tick anyway; redrawing it here would
        // step it faster. A still picture that ticks rarely repaints now.
        if (e.xexpose.count == 0 && !session_->created()) {
          session_->redraw();
        } else if (e.xexpose.count == 0 && session_->interval() > kRepaintOnExposeAbove) {
          redrawStill();
        }
        break;
      case MapNotify:
        if (e.xmap.window == window_) show();
        break;
      case UnmapNotify:
        // Hidden or iconified: nobody sees the swarm, so the camera goes off.
        if (e.xunmap.window == window_) hide();
        break;
      case DestroyNotify:
        if (e.xdestroywindow.window == window_) quit(0);
        break;
      case ClientMessage:
        // Only the window manager's close request: other messages may carry
        // the same atom in their first word. A ping is answered at once,
        // so that the window manager never takes us for hung.
        if (e.xclient.window != window_ || !glx_.ownsWindow()) break;
        if (answerPing(display_, e)) break;
        if (isCloseRequest(display_, e)) quit(0);
        break;
      case KeyPress:
        // Control is left out, so that Ctrl+Q quits like q.
        if (glx_.ownsWindow()) onKey(keySymbolOf(e));
        break;
      default:
        break;
    }
    checkErrors();
  }

  GLXWindowSurface& glx_;
  X11ErrorTrap& errors_;
  Display* display_;
  unsigned long window_;
  std::unique_ptr<X11EventSource> events_;
  X11FullScreen fullScreen_;
};

// -geometry as X writes it, for the window's placement ("" without offsets).
std::string geometryText(const std::optional<Geometry>& g) {
  if (!g || !g->x || !g->y) return "";
  std::string text;
  if (g->width) text = std::to_string(g->width) + "x" + std::to_string(g->height);
  text += (g->xFromRight ? "-" : "+") + std::to_string(*g->x);
  text += (g->yFromBottom ? "-" : "+") + std::to_string(*g->y);
  return text;
}

// The program's icon: beside the other resources when running from the
// source tree, else where the installation put it for the desktop.
std::string iconPath() {
  std::string path = pathForResource("glimvex", "svg");
  if (path.empty()) {
    path = resourceDirectory() + "/../icons/hicolor/scalable/apps/glimvex.svg";
    if (access(path.c_str(), R_OK) != 0) path.clear();
  }
  return path;
}

}  // namespace

int runX11(const Options& options, std::string* fallbackMessage) {
  X11ErrorTrap errors;  // outlives the surface: tearing down a lost window raises errors too
  // The camera goes off with the process.
  setLostConnectionMessage("lost the connection to the X server");
  std::string why;
  std::unique_ptr<GLXWindowSurface> surface;
  if (options.frontEnd == FrontEnd::Foreign) {
    surface = createForeignWindowSurface(options.windowId, &why);
  } else if (options.frontEnd == FrontEnd::Root) {
    const unsigned long root = virtualRootWindow(&why);
    if (root) surface = createForeignWindowSurface(root, &why);
  } else {
    OwnWindowOptions own;
    own.geometry = geometryText(options.geometry);
    own.iconPath = iconPath();
    surface = createWindowSurface(options.sizeGiven ? options.width : kWindowWidth,
                                  options.sizeGiven ? options.height : kWindowHeight, "Glimvex", &why, {}, {}, own);
  }
  if (!surface) {
    if (fallbackMessage) {
      *fallbackMessage = why;
      return -1;
    }
    glimvex::tellError("%s", why.c_str());
    if (Display* display = XOpenDisplay(nullptr)) {
      XCloseDisplay(display);
    } else {
      // No X server to show a window on: say what works without one.
      glimvex::tellNotice(
          _("without a display, --headless --output swarm.png renders pictures (--auto chooses by itself)"));
    }
    return 1;
  }
  X11Host host(options, *surface, errors);
  return host.run();
}

}  // namespace glimvex::host
