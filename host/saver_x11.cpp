// --saver on X11: one override-redirect window per monitor (those present at
// the start), above every managed window, the pointer hidden, keyboard and
// pointer grabbed. The saver itself (views, camera, the end on input) is
// host/saver.cpp's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/frontends.h"
#include "host/saver.h"
#include "platform/gl/glx_surface.h"
#include "platform/core/run_loop.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_window.h"

namespace glimvex::host {
namespace {

// Another client (a menu, a locker on its way out) may hold a grab for a
// moment: try again this often, for this long, as savers do.
constexpr double kGrabRetrySeconds = 0.05;
constexpr int kGrabTries = 40;

// A cursor with no pixels, for the windows and the pointer grab.
Cursor blankCursor(Display* display, Window window) {
  static const char nothing[1] = {0};
  Pixmap empty = XCreateBitmapFromData(display, window, nothing, 1, 1);
  XColor black{};
  Cursor cursor = XCreatePixmapCursor(display, empty, empty, &black, &black, 0, 0);
  XFreePixmap(display, empty);
  return cursor;
}

struct Cover {
  X11Monitor monitor;
  std::unique_ptr<GLXWindowSurface> surface;
  std::unique_ptr<X11EventSource> events;
  Cursor cursor = 0;
  int screen = -1;  // the core's id
};

class X11Saver {
 public:
  explicit X11Saver(const Options& options) : options_(options) {}

  ~X11Saver() {
    grabTimer_.reset();
    core_.reset();  // the views go before their windows
    for (Cover& c : covers_) {
      c.events.reset();
      if (c.cursor) XFreeCursor(c.surface->display(), c.cursor);
    }
    if (grabbed_) {
      Display* d = covers_.front().surface->display();
      XUngrabKeyboard(d, CurrentTime);
      XUngrabPointer(d, CurrentTime);
      XFlush(d);
    }
  }

  int run() {
    Display* probe = XOpenDisplay(nullptr);
    if (!probe) {
      const char* name = std::getenv("DISPLAY");
      std::fprintf(stderr, "glimvex: cannot open X display %s\n", name ? name : "(DISPLAY is not set)");
      return 1;
    }
    const std::vector<X11Monitor> monitors = x11Monitors(probe);
    XCloseDisplay(probe);

    core_ = std::make_unique<SaverCore>(options_);
    core_->onViewCreated([] { reinstallLostConnectionHandler(); });
    for (const X11Monitor& m : monitors) {
      Cover c;
      c.monitor = m;
      OwnWindowOptions own;
      own.geometry = std::to_string(m.width) + "x" + std::to_string(m.height) + "+" + std::to_string(m.x) + "+" +
                     std::to_string(m.y);
      own.overrideRedirect = true;
      std::string why;
      c.surface = createWindowSurface(m.width, m.height, "Glimvex", &why, {}, {}, own);
      if (!c.surface) {
        std::fprintf(stderr, "glimvex: %s\n", why.c_str());
        return 1;
      }
      covers_.push_back(std::move(c));
    }
    for (size_t i = 0; i < covers_.size(); ++i) {
      Cover& c = covers_[i];
      Display* d = c.surface->display();
      const Window w = c.surface->window();
      c.cursor = blankCursor(d, w);
      XDefineCursor(d, w, c.cursor);
      XRaiseWindow(d, w);
      XFlush(d);
      c.events = std::make_unique<X11EventSource>(d, [this, i](XEvent& e) { onEvent(covers_[i], e); });
      c.screen = core_->addScreen(*c.surface, c.monitor.name);
    }
    grab();
    if (!grabbed_) grabTimer_ = Timer::scheduledTimer(core_->runLoop(), kGrabRetrySeconds, true, [this] { grab(); });
    return core_->run();
  }

 private:
  // Keyboard and pointer through the first window's connection: the keys and
  // the pointer over any of our windows then come there.
  void grab() {
    if (grabbed_ || core_->ended()) return;
    Display* d = covers_.front().surface->display();
    const Window w = covers_.front().surface->window();
    const int keyboard = XGrabKeyboard(d, w, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    const int pointer =
        keyboard == GrabSuccess
            ? XGrabPointer(d, w, True, ButtonPressMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None,
                           covers_.front().cursor, CurrentTime)
            : GrabNotViewable;
    if (keyboard == GrabSuccess && pointer == GrabSuccess) {
      grabbed_ = true;
      if (grabTimer_) grabTimer_->invalidate();
      notePointer(d);
      return;
    }
    if (keyboard == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XFlush(d);
    if (++grabTries_ == 1) notePointer(d);
    if (grabTries_ >= kGrabTries) {
      // Still ours to see: the pointer over our windows, and the keys while they have the focus.
      std::fprintf(stderr, "glimvex: another program holds the %s; the saver runs without grabbing it\n",
                   keyboard == GrabSuccess ? "pointer" : "keyboard");
      if (grabTimer_) grabTimer_->invalidate();
    }
  }

  // Where the pointer rests now: motion counts from there.
  void notePointer(Display* d) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) core_->pointerAt(rx, ry);
  }

  void onEvent(Cover& c, XEvent& e) {
    if (core_->ended()) return;
    switch (e.type) {
      case KeyPress:
        core_->keyPressed();
        break;
      case ButtonPress:
        core_->buttonPressed();
        break;
      case MotionNotify:
        core_->pointerAt(e.xmotion.x_root, e.xmotion.y_root);
        break;
      case ConfigureNotify:
        if (e.xconfigure.window == c.surface->window())
          core_->resizeScreen(c.screen, e.xconfigure.width, e.xconfigure.height);
        break;
      case Expose:
        if (e.xexpose.count == 0) core_->redrawScreen(c.screen);
        break;
      case VisibilityNotify:
        // Something came up over us (another override-redirect window): back on top.
        if (e.xvisibility.state != VisibilityUnobscured) XRaiseWindow(c.surface->display(), c.surface->window());
        break;
      case DestroyNotify:
        if (e.xdestroywindow.window == c.surface->window()) core_->fail("a saver window was destroyed");
        break;
      default:
        break;
    }
  }

  const Options& options_;
  std::vector<Cover> covers_;
  std::unique_ptr<SaverCore> core_;
  std::unique_ptr<Timer> grabTimer_;
  bool grabbed_ = false;
  int grabTries_ = 0;
};

}  // namespace

int runX11Saver(const Options& options) {
  X11ErrorTrap errors;  // outlives the windows: taking down a lost window raises errors too
  setLostConnectionMessage("glimvex: lost the connection to the X server");
  X11Saver saver(options);
  return saver.run();
}

}  // namespace glimvex::host
