// One run of the module under our host: what every front end (window, full
// screen, XScreenSaver, headless, configure) does the same way. It creates
// the module view with everything it needs in one glimvex::ModuleConfig
// (surface, run loop, camera, this run's choices and seed), and
// starts, ticks and stops it. What it shows the user (why there is no camera,
// the camera's frame rate) it reads back from the module view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/fps_overlay.h"
#include "host/options.h"
#include "module/ModuleConfig.h"

class GlimvexView;

namespace glimvex {
class BackgroundCamera;
class GLSurface;
class RunLoop;
}  // namespace glimvex

namespace glimvex::host {

struct HostCameraSettings;

struct SessionSettings {
  std::optional<std::string> camera;  // unset: the default camera
  std::function<double()> pacedClock;  // headless: the camera's paced mode
  std::optional<uint32_t> seed;
  std::optional<int> detail;
  std::optional<int> sprite;
  // Seconds between two frames of the swarm (-delay); unset: the module's own.
  std::optional<double> frameInterval;
  BugDrawing renderer = BugDrawing::Auto;
  bool preview = false;
  bool showFps = false;
  // Crop the camera picture to the surface's shape (follows its size).
  bool keepAspect = false;
  // As in a looking glass (the default), or as the camera sees.
  bool mirror = true;
  // The camera mode to ask for; 0: the camera's own.
  int cameraWidth = 0;
  int cameraHeight = 0;
  int cameraFps = 0;
  // False where the camera stays off on purpose (the settings window).
  bool cameraWanted = true;
  // Say on the picture what is true of the camera (in use, unplugged,
  // waiting for it): the window front ends. Never on headless pictures.
  bool cameraNotices = false;
  // True where the caller treats a camera that cannot be opened as an error
  // and reports it itself (headless with a source the user named).
  bool cameraRequired = false;
};

SessionSettings settingsFrom(const Options& options);

// What the picture says of the camera, beside the no-camera picture's own
// "No camera found".
enum class CameraNotice { Nothing, Waiting, Busy, Unplugged, Stalled };
struct CameraNoticeText {
  const char* title;
  const char* detail;
};
// The words for each (empty for Nothing): the one place they are written.
CameraNoticeText cameraNoticeText(CameraNotice notice);
// How long an opening may take before the picture says it waits for the camera.
inline constexpr double kSlowCameraSeconds = 1.5;

// The stored camera choice and keep-aspect setting (host.conf) under this
// run's command line.
SessionSettings settingsFrom(const Options& options, const HostCameraSettings& stored);

class Session {
 public:
  // `surface` must outlive the session; `loop` is the run loop the module's
  // timers go to (the GLib loop, or a virtual clock for headless runs).
  Session(const SessionSettings& settings, GLSurface& surface, RunLoop& loop);
  // Stops the animation if it runs, then takes the module down.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the camera in the background, for create() to take: the window
  // front ends never wait for a camera. Without it, create() lets the
  // module open the camera itself (headless runs).
  void openCameraInBackground();
  // The background opening has succeeded, failed, or run past its timeout:
  // create() can decide between the swarm and the no-camera picture.
  bool cameraSettled() const;
  // No-camera mode, and the camera opened in the background since (a slow
  // starter, or one that lookForCamera started): time to create the module
  // anew with it (takeOpenedCamera hands it over).
  bool cameraArrived() const;
  std::shared_ptr<BackgroundCamera> takeOpenedCamera() { return std::move(opening_); }
  void useOpenedCamera(std::shared_ptr<BackgroundCamera> opening) { opening_ = std::move(opening); }
  // The opening this session will hand its module (null when none), for
  // other sessions of the same camera to share.
  std::shared_ptr<BackgroundCamera> openedCamera() const { return opening_; }
  // No-camera mode: starts a background opening when none runs.
  void lookForCameraInBackground();

  // Creates the module view over the whole surface (frame origin 0, 0).
  void create(int width, int height);
  bool created() const { return view_ != nullptr; }

  void start();
  void stop();
  bool animating() const;
  // One host tick: animateOneFrame, then the tree draws what needs it.
  void tick();
  // Draws the whole tree now (an exposed window); black before the module exists.
  void redraw();
  // The window changed size: the view tree follows, and so does the crop.
  void resize(int width, int height);
  // Keep the picture's proportions from now on (or not): a camera that runs
  // with a crop follows at once, one without is opened again with one.
  void setKeepAspect(bool keep);
  // Mirrored (as in a looking glass) or not, from now on.
  void setMirror(bool mirror);
  const SessionSettings& settings() const { return settings_; }
  // The V4L2 node whose controls the camera settings dialog adjusts for the
  // picker source `chosen` ("" for the camera of this run): the running
  // camera's own node when it is that camera; "" when it has none.
  std::string cameraDeviceToAdjust(const std::string& chosen) const;

  double interval() const;
  GlimvexView& view() const { return *view_; }
  // True when the camera opened (the swarm runs, not the no-camera picture).
  bool hasCamera() const;
  // True once the open camera has failed for good (a file cut short, a paced
  // source that stopped delivering, an unplugged camera) or while a live
  // source sends nothing; *why says how.
  bool cameraFailed(std::string* why) const;
  PresentingSurface& surface() { return presenting_; }
  // What is true of the camera now, from the module and the openings under way.
  CameraNotice cameraNotice() const;
  // Puts cameraNotice() on the picture (with cameraNotices) or takes it off;
  // true when that changed what the picture says.
  bool updateCameraNotice();
  // The last presented frame as a screen shows it: RGBA, top row first, and
  // opaque, whatever blending left in the framebuffer's alpha.
  bool readOpaquePixels(std::vector<unsigned char>& rgba, int& width, int& height);

 private:
  ModuleCamera cameraOptions(int width, int height) const;
  void noteCameraFrame(double now);

  SessionSettings settings_;
  RunLoop& loop_;
  PresentingSurface presenting_;
  RateMeter camera_;
  uint64_t lastCameraFrames_ = 0;
  std::shared_ptr<BackgroundCamera> opening_;  // the camera, opening in the background
  double openingSince_ = 0;                    // on loop_'s clock
  bool retried_ = false, retryBusy_ = false;   // the last failed retry in no-camera mode
  CameraNotice shown_ = CameraNotice::Nothing;
  std::unique_ptr<GlimvexView> view_;
};

}  // namespace glimvex::host
