#include "x11_support.h"

#include <X11/Xutil.h>

namespace hosttest {

namespace {

// A window that is not viewable yet (or any more) makes XGetImage fail;
// the test looks again instead of dying in Xlib's default handler.
int gXErrors = 0;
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
  if (display) XCloseDisplay(display);
}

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

void X11Test::pressKey(Window win, KeySym sym) {
  XEvent key{};
  key.xkey.type = KeyPress;
  key.xkey.display = display;
  key.xkey.window = win;
  key.xkey.root = DefaultRootWindow(display);
  key.xkey.same_screen = True;
  key.xkey.keycode = XKeysymToKeycode(display, sym);
  XSendEvent(display, win, False, KeyPressMask, &key);
  XFlush(display);
}

void X11Test::sendWmDelete(Window win) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = win;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, win, False, NoEventMask, &close);
  XFlush(display);
}

}  // namespace hosttest
