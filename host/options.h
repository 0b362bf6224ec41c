// The command line: one table of options, read the way XScreenSaver's hacks
// read theirs (--name, -name, --name=value, and a value as the next word).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/output_pattern.h"

namespace glimvex::host {

// Where the swarm is shown; fixed by the options at start.
enum class FrontEnd {
  Window,     // a desktop window of our own (full screen with --fullscreen)
  Foreign,    // a window handed over by XScreenSaver (--window-id, $XSCREENSAVER_WINDOW)
  Root,       // the (virtual) root window (--root)
  Headless,   // offscreen, to pictures and video
  Configure,  // only the configure sheet
  Saver,      // --saver: every screen, above everything, until input
};

// An X geometry (WIDTHxHEIGHT+X+Y, any part optional), as -geometry gives it.
struct Geometry {
  int width = 0;  // 0: not given
  int height = 0;
  std::optional<int> x;  // from the left edge, or from the right one when xFromRight
  std::optional<int> y;
  bool xFromRight = false;
  bool yFromBottom = false;
};

// X's geometry syntax: [=][W{x}H][{+-}X{+-}Y]; sizes from 16 to 8192.
std::optional<Geometry> parseGeometry(const std::string& text);

// The frame interval for a delay in microseconds, or `fallback` without one.
double frameInterval(const std::optional<int>& delayMicroseconds, double fallback);

// The name --output, --record and --dump-swarm take for standard output.
inline constexpr const char* kStandardOutputName = "-";

struct Options {
  FrontEnd frontEnd = FrontEnd::Window;
  bool fullscreen = false;
  bool headless = false;
  bool configure = false;
  bool root = false;
  bool preview = false;
  bool showFps = false;
  bool keepAspect = false;  // --keep-aspect: this run only
  std::optional<bool> mirror;  // --mirror / --no-mirror: this run only; unset: the stored choice
  int cameraWidth = 0;   // --camera-size: the camera mode to ask for (0: the camera's own)
  int cameraHeight = 0;
  int cameraFps = 0;     // --camera-fps
  // --auto: the window when a display can be used, else a headless picture.
  bool autoFallback = false;
  bool help = false;
  bool version = false;
  bool verbose = false;           // --verbose: the module's informational log lines too
  bool listCameras = false;       // --list-cameras: print the cameras and end
  bool addToXScreenSaver = false;  // --add-to-xscreensaver: add us to ~/.xscreensaver and end
  bool saver = false;  // --saver: the swarm on every screen until a key, a button or the pointer moves

  // XScreenSaver's standard hack arguments.
  bool windowMode = false;       // -window: our own window, even when $XSCREENSAVER_WINDOW is set
  std::optional<int> delay;      // -delay: microseconds between frames (the module asks for 25000)
  bool installColormap = false;  // -install: a private colormap; nothing to do on a true-colour GL visual
  std::string visual;            // -visual: checked, then left to GLX, which picks the GL visual
  std::optional<Geometry> geometry;  // -geometry: our own window's size and place
  std::string display;           // -display: the X display, as $DISPLAY would name it
  std::string backend;           // --backend: "x11" or "wayland"; empty: chosen at start (see display_choice.h)

  unsigned long windowId = 0;  // --window-id, or $XSCREENSAVER_WINDOW for FrontEnd::Foreign
  std::optional<std::string> camera;
  std::optional<int> detail;  // 0..4, this run only
  std::optional<int> sprite;  // texture slot 0..2, this run only
  std::optional<uint32_t> seed;
  std::string renderer;  // "auto" (the default when empty), "software", "batched" or "per-bug"

  int width = 1280;  // headless size; the window's too when sizeGiven
  int height = 720;
  bool sizeGiven = false;
  int frames = 200;
  bool framesGiven = false;  // headless publishing without --frames runs until stopped
  std::optional<OutputPattern> output;
  std::string record;
  std::string dumpSwarm;

  // --publish-camera[=NAME]: the picture as a PipeWire camera named NAME.
  std::optional<std::string> publishCamera;
  int publishWidth = 1280;  // --publish-size
  int publishHeight = 720;
  std::string publishFormat;  // --publish-format; "" for YUY2
  bool publishUnmirrored = false;  // --publish-unmirrored
};

// What the parse gives: options, or the one-line reason they were refused.
struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is good
};

// `args` without the program name. `xscreensaverWindow` is the value of
// $XSCREENSAVER_WINDOW, or null when it is not set.
ParseResult parseCommandLine(const std::vector<std::string>& args, const char* xscreensaverWindow);

// The keys of our own window, for the usage text and the key help shown on
// the picture (h, ? or F1).
struct KeyHelp {
  const char* keys;
  const char* what;
};
const std::vector<KeyHelp>& windowKeys();

// The usage text printed by --help and after a refused command line.
std::string usageText();

// XScreenSaver's window ids: hexadecimal with 0x, or decimal; never 0.
std::optional<unsigned long> parseWindowId(const std::string& text);

// Names of the sprite slots as the command line spells them: bug, circle,
// square (and c0, the bug picture's resource name).
std::optional<int> spriteSlotForName(const std::string& name);

}  // namespace glimvex::host
