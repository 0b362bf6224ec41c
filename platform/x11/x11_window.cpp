/*
 * Holds the Xlib groundwork for top-level windows: interned atoms, event delivery through GLib,
 * error trapping, window creation, icons and window manager messages. X11EventSource wakes with
 * the GLib main loop and hands each event to its handler; isCloseRequest(), answerPing() and
 * keySymbolOf() interpret such events. Atoms are cached per connection under a mutex and dropped
 * when the connection closes. The error trap and the lost-connection handler rely on handlers that
 * Xlib keeps for the whole process, not per display. X11FullScreen asks the window manager when
 * there is one and otherwise resizes the window itself.
 */
#include "platform/x11/x11_window.h"

#include "platform/core/log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// From Xlibint.h, which extension libraries use; the rest of that header
// would only bring Xlib's internals in.
extern "C" int (*XESetCloseDisplay(Display*, int, int (*)(Display*, XExtCodes*)))(Display*, XExtCodes*);

namespace glimvex {

namespace {

// Guards the map in atomsByDisplay(), both for lookups and for the removal when a connection
// closes.
std::mutex gAtomsMutex;
std::map<Display*, std::unique_ptr<X11Atoms>>& atomsByDisplay() {
  static std::map<Display*, std::unique_ptr<X11Atoms>> cache;
  return cache;
}

// Xlib calls this as the connection closes: a later connection may get the
// same address, and must intern its own atoms.
int forgetAtoms(Display* display, XExtCodes*) {
  std::lock_guard<std::mutex> lock(gAtomsMutex);
  atomsByDisplay().erase(display);
  return 0;
}

}  // namespace

// Interns the atoms on the first call for a connection and answers later calls from the cache. The
// structure sits behind a unique_ptr, so the reference stays good while other displays are added,
// but it dies when this connection is closed.
const X11Atoms& x11Atoms(Display* display) {
  std::lock_guard<std::mutex> lock(gAtomsMutex);
  std::unique_ptr<X11Atoms>& slot = atomsByDisplay()[display];
  if (slot) return *slot;
  slot = std::make_unique<X11Atoms>();
  X11Atoms& a = *slot;
  char* names[] = {const_cast<char*>("WM_PROTOCOLS"),     const_cast<char*>("WM_DELETE_WINDOW"),
                   const_cast<char*>("_NET_WM_PING"),     const_cast<char*>("_NET_WM_STATE"),
                   const_cast<char*>("_NET_WM_STATE_FULLSCREEN"), const_cast<char*>("_NET_WM_NAME"),
                   const_cast<char*>("UTF8_STRING"),      const_cast<char*>("_NET_WM_PID"),
                   const_cast<char*>("_NET_WM_ICON"),     const_cast<char*>("_NET_SUPPORTING_WM_CHECK")};
  // Runs parallel to names: entry i receives the atom of names[i]. A new atom needs an entry at
  // the same place in both arrays, since the count comes from names alone.
  unsigned long* slots[] = {&a.wmProtocols, &a.wmDeleteWindow, &a.netWmPing, &a.netWmState, &a.netWmStateFullscreen,
                            &a.netWmName,   &a.utf8String,     &a.netWmPid,  &a.netWmIcon,
                            &a.netSupportingWmCheck};
  constexpr int kCount = sizeof names / sizeof names[0];
  Atom atoms[kCount] = {};
  XInternAtoms(display, names, kCount, False, atoms);
  for (int i = 0; i < kCount; ++i) *slots[i] = atoms[i];
  // The extension is added purely to get a close hook on this connection. The early return above
  // keeps it to one registration per cached display.
  if (XExtCodes* codes = XAddExtension(display)) XESetCloseDisplay(display, codes->extension, &forgetAtoms);
  return a;
}

// GLib allocates this with g_source_new() and passes it back as a GSource pointer, so base has to
// stay the first member for the casts to hold. No constructor runs on it, so its members must
// remain plain data.
struct X11EventSource::Source {
  GSource base;
  X11EventSource* owner;
  GPollFD fd;
};

namespace {

// Events may already sit in Xlib's queue, read from the socket while some call waited for its
// reply. The socket would then show nothing to poll, so the queue is checked before GLib sleeps; a
// true result dispatches without waiting.
gboolean onPrepare(GSource* source, gint* timeout) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  *timeout = -1;
  // XPending also flushes our own requests, so the server sees them before we sleep.
  return XPending(s->owner->display()) > 0;
}

// A readable socket need not mean an event, as the bytes may be a reply or part of a message.
// XPending reads what is there and only a queued event leads to a dispatch.
gboolean onCheck(GSource* source) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  if (s->fd.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) return XPending(s->owner->display()) > 0;
  return FALSE;
}

gboolean onDispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<X11EventSource::Source*>(source);
  s->owner->dispatchPending();
  return G_SOURCE_CONTINUE;
}

// GLib takes the table by a non-const pointer; it is never written.
GSourceFuncs* eventSourceFuncs() {
  static GSourceFuncs funcs = {onPrepare, onCheck, onDispatch, nullptr, nullptr, nullptr};
  return &funcs;
}

}  // namespace

// Attaches to GLib's default main context, so the handler runs wherever that context is iterated.
// The source keeps a plain pointer to this object, which must therefore stay at its address until
// the destructor detaches the source.
X11EventSource::X11EventSource(Display* display, Handler handler) : display_(display), handler_(std::move(handler)) {
  source_ = reinterpret_cast<Source*>(g_source_new(eventSourceFuncs(), sizeof(Source)));
  source_->owner = this;
  source_->fd.fd = ConnectionNumber(display_);
  source_->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  g_source_add_poll(&source_->base, &source_->fd);
  g_source_set_name(&source_->base, "glimvex X11 events");
  g_source_attach(&source_->base, nullptr);
}

// Destroying detaches the source from the main context, so it is not dispatched again; the unref
// then gives up the reference held since g_source_new().
X11EventSource::~X11EventSource() {
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
}

// Empties the whole queue in one dispatch, including events that arrive while the handler runs.
void X11EventSource::dispatchPending() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handler_(event);
  }
}

using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);

struct X11ErrorTrap::Handler {
  static int onError(Display*, XErrorEvent* event) {
    X11ErrorTrap* trap = X11ErrorTrap::current_;
    // Keeps the first error only, because later ones are often its consequences: a failed window
    // creation makes each following request on that window fail too. reset() makes room for a new
    // one.
    if (trap && trap->code_ == 0) {
      trap->code_ = event->error_code;
      trap->resource_ = event->resourceid;
    }
    return 0;
  }
};

// The sync comes before the handler is swapped, so errors of earlier requests still reach the
// earlier handler. Traps nest through outer_ and have to end in reverse order, as scoped objects
// do; otherwise the wrong handler and the wrong current_ would be restored.
X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(current_) {
  if (display_) XSync(display_, False);
  previous_ = reinterpret_cast<void*>(XSetErrorHandler(&Handler::onError));
  current_ = this;
}

// Errors arrive asynchronously, so the sync brings in those of the last requests while this trap
// still catches them.
X11ErrorTrap::~X11ErrorTrap() {
  if (display_) XSync(display_, False);
  XSetErrorHandler(reinterpret_cast<XErrorHandlerFunction>(previous_));
  current_ = outer_;
}

// Waits for the server to process everything sent so far; without that, a request that is going to
// fail could still read as 0 here.
int X11ErrorTrap::error() {
  if (display_) XSync(display_, False);
  return code_;
}

void X11ErrorTrap::reset() {
  code_ = 0;
  resource_ = 0;
}

std::string x11ErrorText(Display* display, int code) {
  char text[256] = "";
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

namespace {

// A fixed buffer that is ready before any failure, so the handler does not have to build a string
// while the connection is breaking down.
char gLostConnectionMessage[512] = "lost the connection to the X server";

int onLostConnection(Display*) {
  // Xlib calls this outside any signal handler: the one logger can still
  // say it (to the journal too), then out without running exit handlers
  // that would talk to the dead connection.
  tellError("%s", gLostConnectionMessage);
  std::_Exit(1);
}

}  // namespace

void setLostConnectionMessage(const std::string& message) {
  // The size passed is 511, so a longer message is cut to 510 bytes and a terminator.
  std::snprintf(gLostConnectionMessage, sizeof gLostConnectionMessage - 1, "%s", message.c_str());
  reinstallLostConnectionHandler();
}

// Xlib has a single I/O error handler per process. Call this again after a library has put its own
// in place.
void reinstallLostConnectionHandler() { XSetIOErrorHandler(&onLostConnection); }

// Starts from the default size and lets the geometry string override what it names. On a screen
// 1920 wide, "200x100-10+20" gives x = 1920 - 200 - 10 = 1710, y = 20 and a north-east gravity. A
// string with only a size, such as "200x100", leaves the position at 0,0 and not given.
X11Placement placementFor(Display* display, int screen, const std::string& geometry, int defaultWidth,
                          int defaultHeight) {
  X11Placement p;
  p.width = defaultWidth;
  p.height = defaultHeight;
  if (geometry.empty()) return p;
  unsigned width = 0, height = 0;
  const int given = XParseGeometry(geometry.c_str(), &p.x, &p.y, &width, &height);
  if (given & WidthValue) p.width = static_cast<int>(width);
  if (given & HeightValue) p.height = static_cast<int>(height);
  p.sizeGiven = (given & (WidthValue | HeightValue)) != 0;
  p.positionGiven = (given & (XValue | YValue)) != 0;
  if (!p.positionGiven) {
    p.x = p.y = 0;
    return p;
  }
  // XWMGeometry turns the offsets into the window's top-left corner and its
  // gravity, as every X program does.
  XSizeHints hints{};
  char defaults[64];
  // The defaults carry the size already settled, so a string with only a position is measured from
  // the right edge with the correct width. The w and h that come back are not needed, since p
  // holds the size.
  std::snprintf(defaults, sizeof defaults, "%dx%d+0+0", p.width, p.height);
  int w = 0, h = 0;
  XWMGeometry(display, screen, geometry.c_str(), defaults, 0, &hints, &p.x, &p.y, &w, &h, &p.gravity);
  return p;
}

// Creates the window and sets its properties but does not map it, so the window manager finds them
// all in place when the caller does. The depth has to be the one that belongs to visualId. If the
// screen has no such visual, the result comes back as it was default-made.
X11TopLevel createTopLevelWindow(Display* display, int screen, unsigned long visualId, int depth,
                                 const X11Placement& placement, const std::string& title) {
  X11TopLevel made;
  XVisualInfo wanted{};
  wanted.visualid = visualId;
  wanted.screen = screen;
  int count = 0;
  XVisualInfo* found = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
  if (!found) return made;
  Visual* visual = found->visual;
  // Only the info array is freed; the Visual belongs to the display and remains usable.
  XFree(found);
  const Window root = RootWindow(display, screen);
  made.colormap = XCreateColormap(display, root, visual, AllocNone);
  XSetWindowAttributes attributes{};
  attributes.colormap = made.colormap;
  attributes.background_pixel = BlackPixel(display, screen);
  // A visual other than the root's needs its own colormap and an explicit border pixel. If the
  // border were left to copy from the parent, a depth different from the root's would make the
  // server refuse the window with BadMatch.
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask;
  unsigned long mask = CWColormap | CWBackPixel | CWBorderPixel | CWEventMask;
  // An override-redirect window bypasses the window manager, so nothing else keeps it on top;
  // visibility events tell when something covers it.
  if (placement.overrideRedirect) {
    attributes.override_redirect = True;
    attributes.event_mask |= PointerMotionMask | VisibilityChangeMask;
    mask |= CWOverrideRedirect;
  }
  made.window = XCreateWindow(display, root, placement.x, placement.y, static_cast<unsigned>(placement.width),
                              static_cast<unsigned>(placement.height), 0, depth, InputOutput, visual, mask,
                              &attributes);
  const X11Atoms& atoms = x11Atoms(display);
  XStoreName(display, made.window, title.c_str());
  // WM_NAME above is for older window managers, while _NET_WM_NAME carries the same title
  // explicitly marked as UTF-8.
  XChangeProperty(display, made.window, atoms.netWmName, atoms.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XClassHint hint{const_cast<char*>("glimvex"), const_cast<char*>("Glimvex")};
  XSetClassHint(display, made.window, &hint);
  // Whose window this is: a window manager offers to end a hung program by it.
  char host[HOST_NAME_MAX + 1] = "";
  if (gethostname(host, sizeof host) == 0) {
    // A name that fills the buffer may come back without a terminator.
    host[HOST_NAME_MAX] = '\0';
    XTextProperty machine{};
    char* name = host;
    if (XStringListToTextProperty(&name, 1, &machine)) {
      XSetWMClientMachine(display, made.window, &machine);
      XFree(machine.value);
    }
    // A process id means something only together with its machine, so it is set only when the host
    // name is known. Format 32 data is passed as long, hence the type.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, made.window, atoms.netWmPid, XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  XSizeHints* size = XAllocSizeHints();
  if (size) {
    // The US flags mark values the user gave, which window managers tend to respect; the P flags
    // mark the program's own defaults, which they may replace.
    size->flags = PWinGravity | (placement.positionGiven ? USPosition : PPosition) |
                  (placement.sizeGiven ? USSize : PSize);
    size->x = placement.x;
    size->y = placement.y;
    size->width = placement.width;
    size->height = placement.height;
    size->win_gravity = placement.gravity;
    XSetWMNormalHints(display, made.window, size);
    XFree(size);
  }
  // The keyboard is ours when the window manager gives it (the keys work
  // without a click).
  if (XWMHints* wm = XAllocWMHints()) {
    wm->flags = InputHint | StateHint;
    wm->input = True;
    wm->initial_state = NormalState;
    XSetWMHints(display, made.window, wm);
    XFree(wm);
  }
  // By listing these protocols we ask for messages instead of a killed connection on close. In
  // return the event handling has to recognise both, through isCloseRequest() and answerPing().
  Atom protocols[] = {atoms.wmDeleteWindow, atoms.netWmPing};
  XSetWMProtocols(display, made.window, protocols, 2);
  return made;
}

namespace {

// The WM_HINTS icon: a 48-pixel pixmap of the screen's depth and a bitmap
// mask from the picture's alpha. They live as long as the connection (the
// window manager reads them whenever it likes).
void setHintsIcon(Display* display, unsigned long window, const std::string& picturePath) {
  constexpr int kSize = 48;
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(picturePath.c_str(), kSize, kSize, &error);
  if (error) g_error_free(error);
  if (!icon) return;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
  const int channels = gdk_pixbuf_get_n_channels(icon), stride = gdk_pixbuf_get_rowstride(icon);
  const bool alpha = gdk_pixbuf_get_has_alpha(icon);
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  // Pixels are composed from the visual's colour masks, which describe a pixel directly only for
  // TrueColor; with other classes the hints icon is left out.
  XImage* image = visual->c_class == TrueColor
                      ? XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0)
                      : nullptr;
  if (!image) {
    g_object_unref(icon);
    return;
  }
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h)));
  // One bit per pixel, each row padded to whole bytes: 48 pixels take 6 bytes, 20 take 3.
  std::vector<unsigned char> mask(static_cast<size_t>((w + 7) / 8) * static_cast<size_t>(h), 0);
  // Fits an 8-bit colour value into a channel mask with rounding. For the mask 0xf800 the shift is
  // 11 and top is 31, so 255 becomes 31 and 128 becomes (128 * 31 + 127) / 255 = 16, each then
  // shifted up by 11.
  auto scaled = [](unsigned value, unsigned long channelMask) {
    if (!channelMask) return 0UL;
    int shift = 0;
    while (!((channelMask >> shift) & 1)) ++shift;
    const unsigned long top = channelMask >> shift;
    return ((value * top + 127) / 255) << shift;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + static_cast<ptrdiff_t>(y) * stride + x * channels;
      XPutPixel(image, x, y, scaled(p[0], visual->red_mask) | scaled(p[1], visual->green_mask) |
                                 scaled(p[2], visual->blue_mask));
      // The mask has no half tones: alpha from 128 up shows, less does not. XCreateBitmapFromData
      // expects the lowest bit leftmost, so x = 10 sets bit 2 of byte 1.
      if (!alpha || p[3] >= 128) mask[static_cast<size_t>(y * ((w + 7) / 8) + x / 8)] |= 1 << (x % 8);
    }
  }
  g_object_unref(icon);
  const Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                      static_cast<unsigned>(depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(display, gc);
  XDestroyImage(image);  // frees image->data too
  const Pixmap bitmap = XCreateBitmapFromData(display, window, reinterpret_cast<const char*>(mask.data()),
                                              static_cast<unsigned>(w), static_cast<unsigned>(h));
  // Starts from the hints already on the window, because XSetWMHints replaces them all; a fresh
  // structure would lose the input and initial state set at creation.
  XWMHints* hints = XGetWMHints(display, window);
  if (!hints) hints = XAllocWMHints();
  if (!hints) return;
  hints->flags |= IconPixmapHint | IconMaskHint;
  hints->icon_pixmap = pixmap;
  hints->icon_mask = bitmap;
  XSetWMHints(display, window, hints);
  XFree(hints);
}

}  // namespace

// Sets the icon in both forms, _NET_WM_ICON in six sizes and then the older WM_HINTS pixmap. A
// picture that fails to load at one size returns false before any property is touched. Success
// speaks for the first form only, as setHintsIcon() reports nothing.
bool setWindowIcon(Display* display, unsigned long window, const std::string& picturePath) {
  if (picturePath.empty()) return false;
  // Layout of _NET_WM_ICON: width, height, then ARGB pixels row by row, per size;
  // format-32 property data is an array of long whatever its width.
  std::vector<long> data;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(picturePath.c_str(), size, size, &error);
    if (error) g_error_free(error);
    if (!icon) return false;
    // With alpha present rgba is the same object as icon, which is why it is released separately
    // only when it differs.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(icon) ? icon : gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    // The loader keeps the picture's proportions, so the real width and height are written, not
    // the requested size. A square picture at 16 takes 2 + 256 entries.
    data.push_back(w);
    data.push_back(h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const guchar* p = pixels + static_cast<ptrdiff_t>(y) * stride + x * 4;
        // Red 18, green 52, blue 86 with alpha 255 give 0xff123456. The alpha is widened first,
        // since shifting 255 by 24 would not fit an int.
        data.push_back(static_cast<long>((static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2]));
      }
    }
    if (rgba != icon) g_object_unref(rgba);
    g_object_unref(icon);
  }
  XChangeProperty(display, window, x11Atoms(display).netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  setHintsIcon(display, window, picturePath);
  return true;
}

// XSelectInput replaces this connection's own event mask for the window; the masks of other
// clients, the owner's included, stay as they are.
void watchForeignWindow(Display* display, unsigned long window) {
  XSelectInput(display, window, StructureNotifyMask | ExposureMask);
}

// Looks the key up with nothing but Shift and Caps Lock in its state, so Control, Num Lock or a
// second keyboard layout do not change the symbol. The change is made on a copy and the caller's
// event keeps its state.
unsigned long keySymbolOf(XEvent& keyPress) {
  KeySym sym = NoSymbol;
  char text[8];
  XKeyEvent key = keyPress.xkey;
  key.state &= ShiftMask | LockMask;
  XLookupString(&key, text, sizeof text, &sym, nullptr);
  return sym;
}

bool isCloseRequest(Display* display, const XEvent& event) {
  if (event.type != ClientMessage || event.xclient.format != 32) return false;
  const X11Atoms& atoms = x11Atoms(display);
  return event.xclient.message_type == atoms.wmProtocols &&
         static_cast<Atom>(event.xclient.data.l[0]) == atoms.wmDeleteWindow;
}

bool answerPing(Display* display, const XEvent& event) {
  if (event.type != ClientMessage || event.xclient.format != 32) return false;
  const X11Atoms& atoms = x11Atoms(display);
  if (event.xclient.message_type != atoms.wmProtocols || static_cast<Atom>(event.xclient.data.l[0]) != atoms.netWmPing)
    return false;
  // The reply is the ping itself with the window changed to the root. The remaining data goes back
  // untouched, as the window manager matches the answer by it.
  XEvent pong = event;
  const Window root = DefaultRootWindow(display);
  pong.xclient.window = root;
  XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &pong);
  XFlush(display);
  return true;
}

// Takes only the MapNotify of this window out of the queue and leaves other events for the normal
// handling. The window must have StructureNotifyMask selected, or the wait runs to its timeout. A
// timeout of 0 still checks once.
bool waitForMapNotify(Display* display, unsigned long window, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  XEvent event;
  XFlush(display);
  for (;;) {
    if (XCheckTypedWindowEvent(display, window, MapNotify, &event)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Asleep on the connection until the server sends something.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    // A signal only interrupts the sleep: the loop goes round and works out the remaining time
    // from the fixed deadline, so interruptions do not lengthen the wait.
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      if (fd.revents & (POLLERR | POLLHUP)) return false;
      XEventsQueued(display, QueuedAfterReading);
    }
  }
}

// Asks through a client message to the root window, which is how the window manager receives state
// changes. The field l[2] stays 0, meaning no second property changes along with full screen.
void X11FullScreen::request(long action) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window_;
  const X11Atoms& atoms = x11Atoms(display_);
  e.xclient.message_type = atoms.netWmState;
  e.xclient.format = 32;
  e.xclient.data.l[0] = action;
  e.xclient.data.l[1] = static_cast<long>(atoms.netWmStateFullscreen);
  e.xclient.data.l[3] = 1;  // a normal application asks
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display_);
}

void X11FullScreen::set(bool on) {
  if (hasWindowManager(display_)) {
    request(on ? 1 : 0);  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    return;
  }
  // Repeating the current state must do nothing: a second "on" would save the full-screen size as
  // the one to restore.
  if (on == covering_) return;
  covering_ = on;
  if (on) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, window_, &a)) return;
    // With no window manager to put a frame around the window, these coordinates are relative to
    // the root and can be given back to XMoveResizeWindow as they are.
    restoreX_ = a.x;
    restoreY_ = a.y;
    restoreWidth_ = a.width;
    restoreHeight_ = a.height;
    XMoveResizeWindow(display_, window_, 0, 0, static_cast<unsigned>(WidthOfScreen(a.screen)),
                      static_cast<unsigned>(HeightOfScreen(a.screen)));
  } else {
    XMoveResizeWindow(display_, window_, restoreX_, restoreY_, static_cast<unsigned>(restoreWidth_),
                      static_cast<unsigned>(restoreHeight_));
  }
  XFlush(display_);
}

void X11FullScreen::toggle() {
  // The window manager knows best whether the window is full screen now
  // (its own key or menu may have changed it): it toggles its own state.
  if (hasWindowManager(display_))
    request(2);  // _NET_WM_STATE_TOGGLE
  else
    set(!covering_);
}

std::optional<X11WindowInfo> windowInfo(Display* display, unsigned long window) {
  XWindowAttributes attributes{};
  // The window may belong to another program and vanish at any time. The trap turns the resulting
  // error into an empty result, where Xlib's default handler would end the process.
  X11ErrorTrap trap(display);
  const Status ok = XGetWindowAttributes(display, window, &attributes);
  if (trap.error() != 0 || !ok) return std::nullopt;
  X11WindowInfo info;
  info.width = attributes.width;
  info.height = attributes.height;
  info.screen = XScreenNumberOfScreen(attributes.screen);
  info.visualId = XVisualIDFromVisual(attributes.visual);
  info.mapped = attributes.map_state != IsUnmapped;
  return info;
}

std::optional<unsigned long> windowProperty(Display* display, unsigned long window, const char* property) {
  // True looks the name up without creating it, so asking about a property leaves no new atom on
  // the server.
  const Atom atom = XInternAtom(display, property, True);
  if (atom == None) return std::nullopt;  // nobody ever set it
  return windowProperty(display, window, atom);
}

std::optional<unsigned long> windowProperty(Display* display, unsigned long window, unsigned long atom) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) !=
          Success ||
      !data)
    return std::nullopt;
  std::optional<unsigned long> found;
  // The request accepts type WINDOW only. For another type the server reports the actual one and
  // sends no items, so the checks reject it even though data may be set.
  if (type == XA_WINDOW && format == 32 && items == 1) found = *reinterpret_cast<Window*>(data);
  XFree(data);
  return found;
}

// Finds the window that stands in for the root under a virtual-desktop window manager: the first
// child of the root with __SWM_VROOT names it. Without one the real root is returned, and 0 means
// the display could not be opened. The connection is used for this search alone, and the id stays
// meaningful on others because window ids are server-wide.
unsigned long virtualRootWindow(std::string* error) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    *error = std::string("cannot open X display ") + (name ? name : "(DISPLAY is not set)");
    return 0;
  }
  Window found = DefaultRootWindow(d);
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, found, &rootReturn, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (std::optional<unsigned long> vroot = windowProperty(d, children[i], "__SWM_VROOT")) {
        found = *vroot;
        break;
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return found;
}

// Looks for the mark that EWMH window managers leave on the root window. The property is read
// again on each call, so a window manager started later is noticed, while one that does not follow
// EWMH counts as none.
bool hasWindowManager(Display* display) {
  return windowProperty(display, DefaultRootWindow(display), x11Atoms(display).netSupportingWmCheck).has_value();
}

}  // namespace glimvex
