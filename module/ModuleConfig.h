// What the host hands the module view once, at creation: where it draws,
// where its timers run, which camera it opens and this run's choices. Nothing
// of it is process-wide; two module views may run with different values.
//
// A host sees the module through this header, module/choices.h,
// module/GlimvexView.h, module/background_camera.h and module/cameras.h
// (with the module/camera_settings_window.h it includes) only: none of them
// shows the camera, render or simulation layers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace glimvex {

class BackgroundCamera;
class GLSurface;
class RunLoop;

// How the bugs reach GL: the whole swarm in one draw, or one display-list
// call per bug (the reference; both give the same pixels), or blended on the
// CPU and shown as one picture (software); Auto (the default) takes software
// where the GL is a software rasteriser and batched elsewhere.
enum class BugDrawing { PerBug, Batched, Software, Auto };
// "per-bug", "batched", "software" and "auto", as the command line names them.
const char* bugDrawingName(BugDrawing drawing);
std::optional<BugDrawing> bugDrawingFromName(std::string_view name);

// Which picture the camera shows, and how it is opened.
//
// The same six fields as the camera layer's CameraOptions, on purpose: a host
// sees the module and the platform only, never camera/, and camera/ sits
// below the module and cannot see this header. CameraOptions adds what only
// the module and the camera's own tests hand in (the controls opener, the
// stall watchdog's clock). cameraOptions() in module/module_camera.h is the
// one place that carries these over; a field added here goes there too.
struct ModuleCamera {
  // "" or "default" (the first camera), "/dev/videoN", a file (a video played
  // in a loop, or a still image), a URI, "camera:NAME" (the system's camera
  // of that name), "test" (a moving test pattern) or "test:NAME" (a still one
  // by its videotestsrc name).
  std::string source;
  // Paced mode (repeatable headless runs): each poll asks this clock for a
  // time on the source's own timeline and gets the picture of that time.
  std::function<double()> pacedClock;
  // A source that gives no first picture within this time is unusable.
  double openTimeoutSeconds = 4.0;
  // A running source without a new picture for this long counts as stalled.
  double stallSeconds = 5.0;
  // Both above 0: the picture is cropped, centred, to this shape before it
  // is scaled for the swarm. 0: the whole picture.
  int cropWidth = 0;
  int cropHeight = 0;
  // True: shown as in a looking glass (the default); false: as the camera sees.
  bool mirror = true;
  // The camera mode to ask for; 0: the camera's own choice.
  int captureWidth = 0;
  int captureHeight = 0;
  int captureFps = 0;
};

struct ModuleConfig {
  // The tree's drawing surface and the OpenGL view's context from the start
  // (the sprites are loaded into it while the view is created). Not owned;
  // must outlive the view. Null: nothing is drawn.
  GLSurface* surface = nullptr;
  // Where the camera refresh timer runs (a virtual clock for headless runs).
  // Not owned. Null: the GLib main loop.
  RunLoop* runLoop = nullptr;
  ModuleCamera camera;
  // The camera, opened by the host in the background (module/background_camera.h)
  // so that nothing waits on the main thread: the view takes its capture when
  // it succeeded and starts in no-camera mode otherwise, with its error.
  // Null: the view opens `camera` itself, waiting for its first picture.
  std::shared_ptr<BackgroundCamera> openedCamera;
  bool preview = false;
  // This run's detail level (0..4) and sprite (0..2): applied where the
  // stored settings are applied, before the world exists, and not stored.
  std::optional<int> detail;
  std::optional<int> sprite;
  BugDrawing renderer = BugDrawing::Auto;
  // Seconds between two frames of the swarm in place of the module's own
  // 0.025 (XScreenSaver's -delay); the no-camera picture keeps its interval.
  std::optional<double> frameInterval;
  // Where this view's swarm starts its random numbers: the bugs draw what a
  // process seeded with srand(seed) and srand48(seed) would have drawn.
  // Unset: what a process that never seeded draws. Each view has numbers of
  // its own, so views in one process do not take turns at one sequence.
  std::optional<uint32_t> seed;
};

}  // namespace glimvex
