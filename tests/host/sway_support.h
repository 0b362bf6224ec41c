// A real Wayland compositor for the tests: a headless sway of the test's own
// (its own runtime folder and sockets, Xwayland off so that nothing can fall
// back to X11), with grim for its outputs' pictures, wtype for keys and
// swaymsg for its window tree. sway refuses to run as root: as root, it runs
// as the unprivileged user "nobody"; the clients connect by the socket's
// full path.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace hosttest {

// What get_tree says of one window.
struct SwayWindow {
  std::string appId;
  std::string title;
  std::string shell;  // "xdg_shell", or "xwayland"
  int fullscreenMode = 0;
  int x = 0, y = 0, width = 0, height = 0;  // where its content is, in layout coordinates
  std::string output;  // the name of the output it is on
  bool visible = false;
};

struct SwayOutput {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};

class HeadlessSway {
 public:
  // Starts sway with `outputs` outputs of width x height each (the first
  // comes with the headless backend, the others by create_output).
  HeadlessSway(int outputs = 1, int width = 480, int height = 360);
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // Why there is no compositor: a missing program ("" when it runs).
  const std::string& missing() const { return missing_; }
  // What went wrong starting it ("" when it runs).
  const std::string& failure() const { return failure_; }
  bool running() const { return missing_.empty() && failure_.empty(); }

  // WAYLAND_DISPLAY (the socket's full path) and SWAYSOCK for a client.
  std::map<std::string, std::string> clientEnvironment() const;
  // A tool (swaymsg, grim, wtype) run against this compositor; its exit
  // status (-1 when it did not end within 10 s), standard output in *out.
  int tool(const std::vector<std::string>& args, std::string* out = nullptr) const;

  std::vector<SwayWindow> windows() const;
  std::optional<SwayWindow> window(const std::string& appId) const;
  // The outputs in use (not the disabled ones).
  std::vector<SwayOutput> outputs() const;
  // What grim sees: all outputs, or the one named.
  Picture screenshot(const std::string& output = "") const;
  // Sends a key by its name as wtype knows it ("f", "F11", "Escape").
  bool key(const std::string& name) const;
  bool command(const std::string& command) const;
  // Ends the compositor (its clients lose their connection).
  void stop();
  // Puts a pointer on the seat (a virtual one, made by `program`), for
  // sway's "seat - cursor" commands to move and click; false when it does
  // not appear.
  bool addPointer(const std::string& program);

 private:
  std::string missing_;
  std::string failure_;
  TempDir dir_{"glimvex-sway"};
  std::string runtime_;
  std::string socket_;
  std::string ipc_;
  pid_t pid_ = -1;
  pid_t keyboard_ = -1;  // a wtype that keeps a keyboard on the seat
  pid_t pointer_ = -1;
};

// A picture's lit pixels in a rectangle.
long litPixelsIn(const Picture& picture, int x, int y, int width, int height);
// Distinct colours in a rectangle, counted up to `limit`.
int coloursIn(const Picture& picture, int x, int y, int width, int height, int limit = 64);

}  // namespace hosttest
