/*
 * Watches and drives another program's windows over an Xlib connection of the test's own: it walks
 * the window tree by title, reads pixels back and sends synthetic events. SetUp opens the
 * connection that the fixture's other methods use. A request on a window that has gone away ends
 * in an empty result instead of ending the test program, so callers can poll. WindowManager runs
 * evilwm as a child for tests that need one.
 */
#include "x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hosttest {

namespace {

// A window that is not viewable yet (or any more) makes XGetImage fail;
// the test looks again instead of dying in Xlib's default handler.
int gXErrors = 0;
// Xlib ignores the returned value; the failed request shows in the result of the call that made
// it.
int countXError(Display*, XErrorEvent*) {
  ++gXErrors;
  return 0;
}

}  // namespace

void X11Test::SetUp() {
  display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display) << "no X server (tests run under tests/with-xvfb.sh)";
  XSetErrorHandler(&countXError);
}

void X11Test::TearDown() {
  // GoogleTest runs TearDown even after a fatal failure in SetUp, when display is still null.
  if (display) XCloseDisplay(display);
}

// Tests `under` itself before its children and returns 0 when nothing fits. Titles must match in
// full, so "Glimvex" does not find "Glimvex Settings". A match that is not viewable is passed over
// and its children are still searched.
Window X11Test::findByTitle(Window under, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, under, &name) && name) {
    const bool match = title == name;
    XFree(name);
    XWindowAttributes a{};
    if (match && XGetWindowAttributes(display, under, &a) && a.map_state == IsViewable) return under;
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(display, under, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = findByTitle(kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

// Unlike findByTitle, this keeps descending below a match, so nested windows with the title count
// too.
int X11Test::countTitled(Window under, const std::string& title) {
  int n = 0;
  char* name = nullptr;
  if (XFetchName(display, under, &name) && name) {
    XWindowAttributes a{};
    if (title == name && XGetWindowAttributes(display, under, &a) && a.map_state == IsViewable) ++n;
    XFree(name);
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int k = 0;
  if (XQueryTree(display, under, &root, &parent, &kids, &k)) {
    for (unsigned int i = 0; i < k; ++i) n += countTitled(kids[i], title);
    if (kids) XFree(kids);
  }
  return n;
}

void X11Test::pressKey(Window win, KeySym sym, unsigned int state) {
  XEvent key{};
  key.xkey.type = KeyPress;
  key.xkey.state = state;
  key.xkey.display = display;
  key.xkey.window = win;
  key.xkey.root = DefaultRootWindow(display);
  key.xkey.same_screen = True;
  // The event carries a keycode, not a symbol, so the receiver applies `state` to it: a shifted
  // symbol needs ShiftMask from the caller.
  key.xkey.keycode = XKeysymToKeycode(display, sym);
  XSendEvent(display, win, False, KeyPressMask, &key);
  XFlush(display);
}

void X11Test::sendWmDelete(Window win) { sendClientMessage(win, "WM_PROTOCOLS", "WM_DELETE_WINDOW"); }

void X11Test::sendClientMessage(Window win, const char* type, const char* first) {
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = win;
  message.xclient.message_type = XInternAtom(display, type, False);
  // Format 32 makes the receiver read the data as the longs of data.l.
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, first, False));
  message.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected.
  XSendEvent(display, win, False, NoEventMask, &message);
  XFlush(display);
}

// The rectangle must lie inside a viewable window; otherwise XGetImage fails and the picture comes
// back empty.
Picture X11Test::grab(Window win, int w, int h) {
  Picture p;
  XImage* img = XGetImage(display, win, 0, 0, w, h, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!img) return p;
  p.width = w;
  p.height = h;
  p.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      unsigned char* o = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      // A pixel is 0xRRGGBB: 0x336699 gives 51, 102, 153.
      o[0] = (px >> 16) & 255;
      o[1] = (px >> 8) & 255;
      o[2] = px & 255;
      // Window pixels carry no alpha here, so the picture is made opaque.
      o[3] = 255;
    }
  XDestroyImage(img);
  return p;
}

// Returns -1 when the window cannot be read, so that a failed look is not taken for a black
// window, which gives 0.
long X11Test::lit(Window win, int w, int h) {
  XImage* img = XGetImage(display, win, 0, 0, w, h, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!img) return -1;
  long n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) n += (XGetPixel(img, x, y) & 0xFFFFFF) != 0;
  XDestroyImage(img);
  return n;
}

WindowManager::WindowManager(Display* display) {
  const char* path = "/usr/bin/evilwm";
  if (access(path, X_OK) != 0) {
    why_ = "evilwm is not installed (scripts/packages/host.txt lists it)";
    return;
  }
  // "fixed" is the one font an X server always has (Xvfb without font packages too).
  char* const argv[] = {const_cast<char*>(path), const_cast<char*>("-fn"), const_cast<char*>("fixed"), nullptr};
  // evilwm takes its server from the inherited DISPLAY, which must therefore name the one
  // `display` is connected to.
  if (posix_spawn(&pid_, path, nullptr, nullptr, argv, environ) != 0) {
    pid_ = -1;
    why_ = "cannot start evilwm";
    return;
  }
  // A window manager names its check window on the root once it runs.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // At most 500 looks with 10 ms between them, so about 5 s.
  for (int i = 0; i < 500 && !running_; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success && data) {
      // A property of another type comes back with zero items and does not count.
      running_ = items == 1;
      XFree(data);
    }
    if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!running_) why_ = "evilwm did not come up";
}

WindowManager::~WindowManager() {
  // Tests pid_, not running_: a manager that started but never announced itself must be ended too.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace hosttest
