/*
 * Turns the host's camera description into the camera layer's options, starts one opening with
 * them and passes each later question straight to that opening, keeping no state of its own beside
 * it.
 */
#include "module/background_camera.h"

#include "camera/camera_opening.h"
#include "module/module_camera.h"

namespace glimvex {

// A field left out here still compiles and quietly leaves the default of CameraOptions in force.
CameraOptions cameraOptions(const ModuleCamera& camera) {
  CameraOptions o;
  o.source = camera.source;
  o.pacedClock = camera.pacedClock;
  o.openTimeoutSeconds = camera.openTimeoutSeconds;
  o.stallSeconds = camera.stallSeconds;
  o.cropWidth = camera.cropWidth;
  o.cropHeight = camera.cropHeight;
  o.mirror = camera.mirror;
  o.captureWidth = camera.captureWidth;
  o.captureHeight = camera.captureHeight;
  o.captureFps = camera.captureFps;
  return o;
}

std::shared_ptr<BackgroundCamera> BackgroundCamera::open(const ModuleCamera& camera) {
  std::shared_ptr<BackgroundCamera> self(new BackgroundCamera);
  self->opening_ = CameraOpening::begin(cameraOptions(camera));
  return self;
}

// Defined here because unique_ptr needs the complete CameraOpening to delete it, and the header
// only declares that class.
BackgroundCamera::~BackgroundCamera() = default;

bool BackgroundCamera::finished() const { return opening_->finished(); }
bool BackgroundCamera::succeeded() const { return opening_->succeeded(); }
bool BackgroundCamera::settled() const { return opening_->settled(); }
std::string BackgroundCamera::error() const { return opening_->error(); }
bool BackgroundCamera::busy() const { return opening_->busy(); }

}  // namespace glimvex
