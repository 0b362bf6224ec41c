// What the host hands the module view once, at creation: where it draws,
// where its timers run, which camera it opens and this run's choices. Nothing
// of it is process-wide; two module views may run with different values.
#pragma once

#include <memory>
#include <optional>

#include "camera/CameraOptions.h"
#include "render/BatchRenderer.h"

namespace glimvex {

class CameraOpening;
class GLSurface;
class RunLoop;

struct ModuleConfig {
  // The tree's drawing surface and the OpenGL view's context from the start
  // (the sprites are loaded into it while the view is created). Not owned;
  // must outlive the view. Null: nothing is drawn.
  GLSurface* surface = nullptr;
  // Where the camera refresh timer runs (a virtual clock for headless runs).
  // Not owned. Null: the GLib main loop.
  RunLoop* runLoop = nullptr;
  // Which picture the camera shows, and how it is opened (the crop included).
  CameraOptions camera;
  // The camera, opened by the host in the background (camera/camera_opening.h)
  // so that nothing waits on the main thread: the view takes its capture when
  // it succeeded and starts in no-camera mode otherwise, with its error.
  // Null: the view opens `camera` itself, waiting for its first picture.
  std::shared_ptr<CameraOpening> openedCamera;
  bool preview = false;
  // This run's detail level (0..4) and sprite (0..2): applied where the
  // stored settings are applied, before the world exists, and not stored.
  std::optional<int> detail;
  std::optional<int> sprite;
  Renderer renderer = Renderer::Batched;
  // Seconds between two frames of the swarm in place of the module's own
  // 0.025 (XScreenSaver's -delay); the no-camera picture keeps its interval.
  std::optional<double> frameInterval;
};

}  // namespace glimvex
