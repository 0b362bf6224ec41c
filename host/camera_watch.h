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

// One look at the session's camera, which never waits: in no-camera mode it
// starts opening the camera in the background, and reports it Appeared once
// that has succeeded (the session hands the opened camera to the new module);
// in camera mode it starts reopening a camera that failed, and reports it
// Reopened once that has succeeded. Openings start only with startOpenings
// (the watch's own looks, a few seconds apart) and while the session
// animates. An appearance or a return is told to the user (the same words
// for every front end). Cheap: a host may look often.
CameraChange lookForCamera(Session& session, bool startOpenings = true);

// How the log names the session's camera: "the default camera",
// "camera \"NAME\"", or the source as given.
std::string describeCamera(const std::string& source);

}  // namespace glimvex::host
