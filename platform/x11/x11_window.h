// X11 in one place, below the GL surfaces and the host's front ends: our own
// top-level window (its placement, icon and full screen) and what is read of
// any window, the X error trap and error text, the lost connection, reading a
// window property, the virtual root XScreenSaver draws on, the window manager
// check, waiting for a map, and X events on the GLib main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace glimvex {

// The atoms this program uses, interned in one round trip the first time a
// connection asks, and kept until that connection is closed.
struct X11Atoms {
  unsigned long wmProtocols = 0, wmDeleteWindow = 0, netWmPing = 0;
  unsigned long netWmState = 0, netWmStateFullscreen = 0;
  unsigned long netWmName = 0, utf8String = 0, netWmPid = 0, netWmIcon = 0;
  unsigned long netSupportingWmCheck = 0;
};
const X11Atoms& x11Atoms(Display* display);

// X reports errors asynchronously and its default handler ends the process.
// While a trap is installed, errors are noted instead (the first one since
// the trap was set or reset); the code then says what went wrong and carries
// on. Traps nest: the innermost one notes the errors, the outer one gets its
// handler back when the inner one goes.
class X11ErrorTrap {
 public:
  // With a display, its requests so far are flushed first, so that earlier
  // errors are not counted, and again when the trap goes.
  explicit X11ErrorTrap(Display* display = nullptr);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // The first error code since the trap was set or reset, after a round trip
  // when there is a display; 0 if none.
  int error();
  // The resource the first error was about.
  unsigned long errorResource() const { return resource_; }
  void reset();

 private:
  struct Handler;  // Xlib's error handler, with the trap that notes the errors
  static inline X11ErrorTrap* current_ = nullptr;

  Display* display_;
  X11ErrorTrap* outer_ = nullptr;
  void* previous_ = nullptr;  // the handler before this trap
  int code_ = 0;
  unsigned long resource_ = 0;
};

// The text Xlib has for an error code ("BadWindow (invalid Window parameter)").
std::string x11ErrorText(Display* display, int code);

// Xlib cannot carry on without its connection, and its own handler ends the
// process with a paragraph of its own. Ours writes `message` as one line to
// standard error and ends the process with status 1 (the camera goes off with
// it). GDK puts its own handler in place when it opens its display:
// reinstallLostConnectionHandler() puts ours back.
void setLostConnectionMessage(const std::string& message);
void reinstallLostConnectionHandler();

// Where our window goes, the way X programs read -geometry (XWMGeometry): a
// size, and a position counted from the left or right, top or bottom edge,
// which the window's gravity in its size hints tells the window manager, so
// that "-0-0" puts the whole window, frame included, in the bottom-right corner.
struct X11Placement {
  int x = 0, y = 0;
  int width = 0, height = 0;
  int gravity = 1;  // NorthWestGravity
  bool positionGiven = false;
  bool sizeGiven = false;
  // Placed by us alone, above the managed windows (no window manager sees
  // it); it reports pointer motion too.
  bool overrideRedirect = false;
};
// `geometry` such as "640x360-0-0", "+10+20" or ""; what it leaves out comes
// from the default size.
X11Placement placementFor(Display* display, int screen, const std::string& geometry, int defaultWidth,
                          int defaultHeight);

// A top-level window of our own: the visual `visualId` (depth `depth`) of
// `screen`, black, its own colormap, the events the front ends read (expose,
// structure, keys, buttons), titled (WM_NAME, _NET_WM_NAME, class
// "glimvex"/"Glimvex"), owned (_NET_WM_PID, WM_CLIENT_MACHINE), placed by its
// size hints, taking keyboard input (WM_HINTS), closable through
// WM_DELETE_WINDOW and answering _NET_WM_PING (answerPing). Not mapped.
struct X11TopLevel {
  unsigned long window = 0;    // 0: it could not be made
  unsigned long colormap = 0;  // the caller frees it (XFreeColormap) after the window
};
X11TopLevel createTopLevelWindow(Display* display, int screen, unsigned long visualId, int depth,
                                 const X11Placement& placement, const std::string& title);

// _NET_WM_ICON from a picture file (the program's SVG icon), at the sizes
// task bars and window switchers ask for, and the older WM_HINTS icon (a
// pixmap and its mask) for window managers that read only that. False when
// it cannot be read.
bool setWindowIcon(Display* display, unsigned long window, const std::string& picturePath);

// For a window someone else made (XScreenSaver's): its size, visibility and
// end reach us as events; nothing else of it is touched.
void watchForeignWindow(Display* display, unsigned long window);

// The key a KeyPress names, with Shift applied ("?" rather than "/");
// Control and the other modifiers are left out.
unsigned long keySymbolOf(XEvent& keyPress);

// Whether a ClientMessage is the window manager asking to close the window
// (WM_PROTOCOLS carrying WM_DELETE_WINDOW).
bool isCloseRequest(Display* display, const XEvent& event);

// When `event` is the window manager's _NET_WM_PING, sends it back to the
// root window as the protocol asks (a window manager that gets no answer
// offers to end the program) and returns true.
bool answerPing(Display* display, const XEvent& event);

// Waits until `window` is mapped (its MapNotify is taken from the queue),
// sleeping on the connection in between; false after `timeoutMs`.
bool waitForMapNotify(Display* display, unsigned long window, int timeoutMs);

// Full screen on and off for a top-level window of ours: through the window
// manager (_NET_WM_STATE_FULLSCREEN) when one runs, else by covering the
// screen ourselves and going back to where the window was.
class X11FullScreen {
 public:
  X11FullScreen(Display* display, unsigned long window) : display_(display), window_(window) {}
  void set(bool on);
  void toggle();

 private:
  void request(long action);  // _NET_WM_STATE_REMOVE, _ADD or _TOGGLE
  Display* display_;
  unsigned long window_;
  bool covering_ = false;  // without a window manager
  int restoreX_ = 0, restoreY_ = 0, restoreWidth_ = 0, restoreHeight_ = 0;
};

// What the surfaces need of a window, read under an error trap; none when
// the window is not there (any more).
struct X11WindowInfo {
  int width = 0, height = 0;
  int screen = 0;
  unsigned long visualId = 0;
  bool mapped = false;
};
std::optional<X11WindowInfo> windowInfo(Display* display, unsigned long window);

// The window a WINDOW-typed property of `window` names, when it holds one.
std::optional<unsigned long> windowProperty(Display* display, unsigned long window, const char* property);
std::optional<unsigned long> windowProperty(Display* display, unsigned long window, unsigned long propertyAtom);

// XScreenSaver marks its own window as the virtual root (__SWM_VROOT); hacks
// run with --root draw there, else on the real root window. Opens the
// display of $DISPLAY for the look; 0 (and *error) when it cannot.
unsigned long virtualRootWindow(std::string* error);

// True when a window manager runs (it names its check window on the root).
bool hasWindowManager(Display* display);

// A GSource that watches the connection's file descriptor, so that X events,
// GTK, GStreamer's bus and the timers are all served by one loop.
class X11EventSource {
 public:
  using Handler = std::function<void(XEvent& event)>;
  // Attached to the default main context; every pending event of `display`
  // goes to `handler`. Detached when destroyed.
  X11EventSource(Display* display, Handler handler);
  ~X11EventSource();
  X11EventSource(const X11EventSource&) = delete;
  X11EventSource& operator=(const X11EventSource&) = delete;

  // Handles whatever is queued now (events read while drawing, for example).
  void dispatchPending();
  Display* display() const { return display_; }

  struct Source;  // the GSource, defined with its callbacks

 private:
  Display* display_;
  Handler handler_;
  Source* source_ = nullptr;
};

}  // namespace glimvex
