// --saver on X11: one override-redirect window per monitor, above every
// managed window, the pointer hidden, keyboard and pointer grabbed. Monitors
// that come and go (RandR's notices) get a window or lose theirs. The saver
// itself (views, camera, the end on input) is host/saver.cpp's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/frontends.h"
#include "host/saver.h"
#include "platform/core/run_loop.h"
#include "platform/gl/glx_surface.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_window.h"
#include "platform/core/log.h"
#include "platform/core/i18n.h"

namespace glimvex::host {
namespace {

// Another client (a menu, a locker on its way out) may hold a grab for a
// moment: try again this often, for two seconds, as savers do.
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

bool sameArea(const X11Monitor& a, const X11Monitor& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// One monitor's window, on a connection of its own (each GL surface has one).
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
    controlEvents_.reset();
    core_.reset();  // the views go before their windows
    while (!covers_.empty()) dropCover(covers_.size() - 1, false);
    if (control_) {
      if (grabbed_) {
        XUngrabKeyboard(control_, CurrentTime);
        XUngrabPointer(control_, CurrentTime);
      }
      if (cursor_) XFreeCursor(control_, cursor_);
      if (input_) XDestroyWindow(control_, input_);
      XCloseDisplay(control_);
    }
  }

  int run() {
    control_ = XOpenDisplay(nullptr);
    if (!control_) {
      const char* name = std::getenv("DISPLAY");
      glimvex::tellError(_("cannot open X display %s"), name ? name : "(DISPLAY is not set)");
      return 1;
    }
    // The grabs hold on a window of their own, which no monitor change takes away.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = KeyPressMask | ButtonPressMask | PointerMotionMask;
    input_ = XCreateWindow(control_, DefaultRootWindow(control_), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                           CWOverrideRedirect | CWEventMask, &a);
    cursor_ = blankCursor(control_, input_);
    XMapWindow(control_, input_);
    watchMonitorChanges(control_);
    XSync(control_, False);

    core_ = std::make_unique<SaverCore>(options_);
    core_->onViewCreated([] { reinstallLostConnectionHandler(); });
    for (const X11Monitor& m : x11Monitors(control_)) {
      std::string why;
      if (!addCover(m, &why)) {
        glimvex::tellError("%s", why.c_str());
        return 1;
      }
    }
    controlEvents_ = std::make_unique<X11EventSource>(control_, [this](XEvent& e) { onControlEvent(e); });
    grab();
    if (!grabbed_) grabTimer_ = Timer::scheduledTimer(core_->runLoop(), kGrabRetrySeconds, true, [this] { grab(); });
    return core_->run();
  }

 private:
  bool addCover(const X11Monitor& m, std::string* why) {
    auto c = std::make_unique<Cover>();
    c->monitor = m;
    OwnWindowOptions own;
    own.geometry = std::to_string(m.width) + "x" + std::to_string(m.height) + "+" + std::to_string(m.x) + "+" +
                   std::to_string(m.y);
    own.overrideRedirect = true;
    c->surface = createWindowSurface(m.width, m.height, "Glimvex", why, {}, {}, own);
    if (!c->surface) return false;
    Display* d = c->surface->display();
    const Window w = c->surface->window();
    c->cursor = blankCursor(d, w);
    XDefineCursor(d, w, c->cursor);
    XRaiseWindow(d, w);
    XFlush(d);
    Cover* cover = c.get();
    c->events = std::make_unique<X11EventSource>(d, [this, cover](XEvent& e) { onCoverEvent(*cover, e); });
    c->screen = core_->addScreen(*c->surface, m.name);
    covers_.push_back(std::move(c));
    return true;
  }

  void dropCover(size_t i, bool tellCore = true) {
    Cover& c = *covers_[i];
    c.events.reset();
    if (tellCore && core_) core_->removeScreen(c.screen);  // before its surface goes
    if (c.cursor) XFreeCursor(c.surface->display(), c.cursor);
    covers_.erase(covers_.begin() + static_cast<long>(i));
  }

  // The monitors now: a window for each new one, none for one that went.
  void followMonitors() {
    const std::vector<X11Monitor> now = x11Monitors(control_);
    for (size_t i = covers_.size(); i-- > 0;) {
      bool still = false;
      for (const X11Monitor& m : now) still = still || sameArea(m, covers_[i]->monitor);
      if (!still) dropCover(i);
    }
    for (const X11Monitor& m : now) {
      bool covered = false;
      for (const auto& c : covers_) covered = covered || sameArea(m, c->monitor);
      std::string why;
      if (!covered && !addCover(m, &why)) glimvex::tellError(_("monitor %s: %s"), m.name.c_str(), why.c_str());
    }
  }

  void grab() {
    if (grabbed_ || core_->ended()) return;
    const int keyboard = XGrabKeyboard(control_, input_, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    const int pointer = keyboard == GrabSuccess
                            ? XGrabPointer(control_, input_, True, ButtonPressMask | PointerMotionMask, GrabModeAsync,
                                           GrabModeAsync, None, cursor_, CurrentTime)
                            : GrabNotViewable;
    if (keyboard == GrabSuccess && pointer == GrabSuccess) {
      grabbed_ = true;
      if (grabTimer_) grabTimer_->invalidate();
      notePointer();
      return;
    }
    if (keyboard == GrabSuccess) XUngrabKeyboard(control_, CurrentTime);
    XFlush(control_);
    if (++grabTries_ == 1) notePointer();
    if (grabTries_ >= kGrabTries) {
      // Still ours to see: the pointer over our windows, and the keys while they have the focus.
      glimvex::tellWarning(_("another program holds the %s; the saver runs without grabbing it"),
                   keyboard == GrabSuccess ? _("pointer") : _("keyboard"));
      if (grabTimer_) grabTimer_->invalidate();
    }
  }

  // Where the pointer rests now: motion counts from there.
  void notePointer() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(control_, DefaultRootWindow(control_), &root, &child, &rx, &ry, &wx, &wy, &mask))
      core_->pointerAt(rx, ry);
  }

  // Input reaches us here while the grabs hold, and on a cover's own
  // connection when they could not be had.
  bool onInput(XEvent& e) {
    switch (e.type) {
      case KeyPress:
        core_->keyPressed();
        return true;
      case ButtonPress:
        core_->buttonPressed();
        return true;
      case MotionNotify:
        core_->pointerAt(e.xmotion.x_root, e.xmotion.y_root);
        return true;
      default:
        return false;
    }
  }

  void onControlEvent(XEvent& e) {
    if (core_->ended() || onInput(e)) return;
    if (isMonitorChange(control_, e)) followMonitors();
  }

  void onCoverEvent(Cover& c, XEvent& e) {
    if (core_->ended() || onInput(e)) return;
    switch (e.type) {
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
  Display* control_ = nullptr;  // the grabs, the monitors' notices
  Window input_ = 0;
  Cursor cursor_ = 0;
  std::unique_ptr<X11EventSource> controlEvents_;
  std::vector<std::unique_ptr<Cover>> covers_;
  std::unique_ptr<SaverCore> core_;
  std::unique_ptr<Timer> grabTimer_;
  bool grabbed_ = false;
  int grabTries_ = 0;
};

}  // namespace

int runX11Saver(const Options& options) {
  X11ErrorTrap errors;  // outlives the windows: taking down a lost window raises errors too
  setLostConnectionMessage("lost the connection to the X server");
  X11Saver saver(options);
  return saver.run();
}

}  // namespace glimvex::host
