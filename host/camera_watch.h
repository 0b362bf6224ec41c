// Watching for cameras that come and go while the swarm is shown: the device
// monitor's added and removed messages where the system delivers them, and a
// retry every few seconds (a GLib timer) where it does not. The watch only
// schedules; what a look does is the host's (lookForCamera below).
#pragma once

#include <functional>
#include <memory>

namespace glimvex::host {

class Session;

inline constexpr unsigned kCameraRetrySeconds = 3;

class CameraWatch {
 public:
  // `look` runs on the main loop: every kCameraRetrySeconds, and soon after
  // the device monitor reports a camera added or removed.
  explicit CameraWatch(std::function<void()> look);
  ~CameraWatch();
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

enum class CameraChange {
  Unchanged,
  Appeared,  // no-camera mode and the camera can be opened now: create the module anew
  Reopened,  // the camera in use had failed and runs again
};

// One look at the session's camera. In no-camera mode it tries to open the
// camera (and closes it again at once, for the module to open); in camera
// mode it re-opens a camera that failed. Only while the session animates;
// nothing is logged here.
CameraChange lookForCamera(Session& session);

// How the log names the session's camera: "the default camera",
// "camera \"NAME\"", or the source as given.
std::string describeCamera(const std::string& source);

}  // namespace glimvex::host
