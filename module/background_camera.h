// The camera opened in the background, for a host whose main loop must never
// wait for a camera (a window: it keeps drawing and answers a stop at once).
// The host starts the opening, asks how it goes, and hands it to the module
// view in its ModuleConfig once it has settled; the view then starts in camera
// mode when it succeeded and in no-camera mode otherwise. Nothing here shows
// the camera layer.
#pragma once

#include <memory>
#include <string>

#include "module/ModuleConfig.h"

namespace glimvex {

class CameraOpening;

class BackgroundCamera {
 public:
  // Starts opening `camera` on a thread of its own (not in paced mode).
  static std::shared_ptr<BackgroundCamera> open(const ModuleCamera& camera);
  // Cancels an opening still under way; never waits longer than a moment.
  ~BackgroundCamera();
  BackgroundCamera(const BackgroundCamera&) = delete;
  BackgroundCamera& operator=(const BackgroundCamera&) = delete;

  // None of these waits.
  bool finished() const;
  bool succeeded() const;
  // Finished, or past the camera's open timeout: a mode can be chosen. An
  // opening past its timeout goes on waiting a while for a slow camera.
  bool settled() const;
  std::string error() const;
  // Failed because another program holds the camera.
  bool busy() const;

  // For the module view, which takes the opened capture.
  CameraOpening* opening() const { return opening_.get(); }

 private:
  BackgroundCamera() = default;
  std::unique_ptr<CameraOpening> opening_;
};

}  // namespace glimvex
