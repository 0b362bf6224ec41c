/*
 * Builds one settings record from the command line and the stored settings, and runs one module
 * view with it on a GL surface. A background opening of the camera can be started ahead; create()
 * hands it to the new view, and without one the view gets only the camera options. From then on
 * ticking, redrawing, resizing and the setters go through to that view. The camera notice joins
 * the view's own state with the opening still under way, timed on the run loop's clock.
 */
#include "host/session.h"

#include "host/run_choices.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

#include "host/host_settings.h"
#include "module/GlimvexView.h"
#include "module/background_camera.h"
#include "platform/gl/gl_surface.h"
#include "platform/core/run_loop.h"
#include "platform/core/i18n.h"
#include "platform/core/log.h"

namespace glimvex::host {

SessionSettings settingsFrom(const Options& options) { return settingsFrom(options, loadHostCameraSettings()); }

SessionSettings settingsFrom(const Options& options, const HostCameraSettings& stored) {
  SessionSettings s;
  // The device monitor is asked only when a stored camera has to be found.
  auto directory = systemCameraDirectory();
  s.camera = cameraForRun(options.camera, stored, *directory);
  // Either source switches it on, so the command line cannot switch a stored keep-aspect off.
  s.keepAspect = options.keepAspect || stored.keepAspect;
  // The test is whether the option holds a value, so an explicit false still wins over the stored
  // setting.
  s.mirror = options.mirror ? *options.mirror : loadStoredMirror();
  // --camera-size and --camera-fps for this run, else the mode stored for
  // this camera in the settings window.
  const CameraMode mode = options.cameraWidth > 0 || options.cameraFps > 0
                              ? CameraMode{options.cameraWidth, options.cameraHeight, options.cameraFps}
                              : loadCameraMode(s.camera && !s.camera->empty() ? *s.camera : kDefaultCameraSource);
  // The mode comes whole from one source: with only a frame rate given, width and height are the
  // options' too, and nothing is mixed in from the stored mode.
  s.cameraWidth = mode.width;
  s.cameraHeight = mode.height;
  s.cameraFps = mode.fps;
  s.seed = options.seed;
  s.detail = options.detail;
  s.sprite = options.sprite;
  if (options.delay) s.frameInterval = frameInterval(options.delay, GlimvexView::kCameraInterval);
  // A name that yields no renderer leaves Auto in place.
  if (auto r = bugDrawingFromName(options.renderer)) s.renderer = *r;
  s.preview = options.preview;
  s.showFps = options.showFps;
  return s;
}

CameraNoticeText cameraNoticeText(CameraNotice notice) {
  switch (notice) {
    case CameraNotice::Waiting:
      return {_("Waiting for the camera"), _("It is slow to send its first picture; the swarm starts as soon as it does.")};
    case CameraNotice::Busy:
      return {_("Camera in use"), _("Another program is using the camera. The swarm starts as soon as it is free.")};
    case CameraNotice::Unplugged:
      return {_("Camera unplugged"), _("Plug it back in: the swarm goes on with the last picture until then.")};
    case CameraNotice::Stalled:
      return {_("Waiting for the camera"), _("It has sent no new picture for a while.")};
    case CameraNotice::Nothing:
      break;
  }
  // Empty strings, not null: updateCameraNotice() passes both on unchecked to take a notice off.
  return {"", ""};
}

// The clock callback refers to the caller's loop and is kept with the surface, so the loop must
// outlive the session.
Session::Session(const SessionSettings& settings, GLSurface& surface, RunLoop& loop)
    : settings_(settings), loop_(loop), presenting_(surface, [&loop] { return loop.now(); }) {
  presenting_.setShowRates(settings_.showFps);
  // Frames are counted only when the rate is asked for, just before it is read.
  presenting_.setCameraRate([this](double now) {
    noteCameraFrame(now);
    return camera_.rate(now);
  });
}

Session::~Session() {
  if (view_) {
    stop();
    // stop() returns early when nothing is animating, without touching the context, so it is made
    // current here in any case.
    presenting_.makeCurrentContext();  // the module frees its GL objects
    view_.reset();  // the last camera picture goes with it
  }
}

// The crop is filled in only with keep-aspect; otherwise it keeps the defaults of ModuleCamera.
ModuleCamera Session::cameraOptions(int width, int height) const {
  ModuleCamera camera;
  camera.source = settings_.camera.value_or("");
  camera.pacedClock = settings_.pacedClock;
  if (settings_.keepAspect) {
    camera.cropWidth = width;
    camera.cropHeight = height;
  }
  camera.mirror = settings_.mirror;
  camera.captureWidth = settings_.cameraWidth;
  camera.captureHeight = settings_.cameraHeight;
  camera.captureFps = settings_.cameraFps;
  return camera;
}

// A repeated call neither opens twice nor restarts the clock that tells a slow opening. The crop
// follows the surface's size at this moment.
void Session::openCameraInBackground() {
  if (opening_ || !settings_.cameraWanted) return;
  const glimvex::Size size = presenting_.size();
  opening_ = BackgroundCamera::open(cameraOptions(static_cast<int>(size.width), static_cast<int>(size.height)));
  openingSince_ = loop_.now();
}

// True with no opening at all, so a caller waiting on this is not held up when no camera is
// wanted.
bool Session::cameraSettled() const { return !opening_ || opening_->settled(); }

bool Session::cameraArrived() const { return view_ && !view_->cameraOK() && opening_ && opening_->succeeded(); }

// A failed opening is dropped, after noting whether the camera was busy, since
// openCameraInBackground() does nothing while one is held. One that succeeded is kept for
// takeOpenedCamera().
void Session::lookForCameraInBackground() {
  if (!view_ || view_->cameraOK() || !settings_.cameraWanted) return;
  if (opening_ && opening_->finished() && !opening_->succeeded()) {  // failed: another try
    retried_ = true;
    retryBusy_ = opening_->busy();
    opening_.reset();
  }
  openCameraInBackground();
}

void Session::create(int width, int height) {
  ModuleConfig config;
  // The view seeds its own swarm's numbers; nothing process-wide is seeded.
  config.seed = settings_.seed;
  // The module gets plain pointers to the surface and the loop, so the view has to be gone before
  // presenting_ is.
  config.surface = &presenting_;
  config.runLoop = &loop_;
  config.camera = cameraOptions(width, height);
  config.openedCamera = opening_;
  config.preview = settings_.preview;
  // This run's choices win over the stored ones, and are not stored.
  config.detail = settings_.detail;
  config.sprite = settings_.sprite;
  config.renderer = settings_.renderer;
  config.frameInterval = settings_.frameInterval;
  // Sprites are loaded while the module is created, before the tree exists.
  presenting_.makeCurrentContext();

  view_ = GlimvexView::initWithFrame(makeRect(0, 0, static_cast<float>(width), static_cast<float>(height)), config);
  // Taken by the module; one still under way stays ours, for a slow camera.
  if (opening_ && opening_->finished()) opening_.reset();
  if (!view_->cameraOK() && settings_.cameraWanted && !settings_.cameraRequired) {
    // The module only says that there is none; the user wants to know why.
    glimvex::tellError(_("camera: %s"), view_->cameraError().c_str());
  }

  // The settings window shows what is in force, and OK stores that.
  showRunChoicesInSheet(*view_);
}

void Session::start() {
  if (!view_ || view_->isAnimating()) return;
  presenting_.makeCurrentContext();
  view_->startAnimation();
}

void Session::stop() {
  if (!view_ || !view_->isAnimating()) return;
  presenting_.makeCurrentContext();
  view_->stopAnimation();
}

bool Session::animating() const { return view_ && view_->isAnimating(); }

void Session::tick() {
  if (!view_) return;
  view_->animateOneFrame();
  view_->displayIfNeeded();
}

void Session::redraw() {
  if (view_) {
    view_->display();
    return;
  }
  // Nothing to show yet (the camera is opening): black, as a saver starts.
  presenting_.makeCurrentContext();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  presenting_.flushBuffer();
}

void Session::resize(int width, int height) {
  if (!view_ || width <= 0 || height <= 0) return;
  const glimvex::Rect f = view_->frame();
  // A window system may report a size that has not changed, as when a window only moves; the frame
  // and the crop are then left alone.
  if (static_cast<int>(f.size.width) == width && static_cast<int>(f.size.height) == height) return;
  view_->setFrame(glimvex::makeRect(0, 0, static_cast<float>(width), static_cast<float>(height)));
  if (settings_.keepAspect) view_->setCameraCropAspect(width, height);
}

// Before the view exists the request is dropped, not remembered, unlike setMirror(). On a 1920 by
// 1080 view, on passes 1920 and 1080 as the crop shape, off passes 0 and 0.
void Session::setKeepAspect(bool keep) {
  if (!view_ || keep == settings_.keepAspect) return;
  settings_.keepAspect = keep;
  const glimvex::Rect f = view_->frame();
  const int w = static_cast<int>(f.size.width), h = static_cast<int>(f.size.height);
  view_->setCameraCropAspect(keep ? w : 0, keep ? h : 0);
}

void Session::setMirror(bool mirror) {
  settings_.mirror = mirror;
  if (view_) view_->setCameraMirror(mirror);
}

// The empty source and kDefaultCameraSource count as the same camera. If the choice is this run's
// camera, the node the view reports comes first; with no view or no node, the directory is
// searched for the source instead.
std::string Session::cameraDeviceToAdjust(const std::string& chosen) const {
  const std::string inUse = settings_.camera.value_or("");
  auto same = [](const std::string& a, const std::string& b) {
    auto norm = [](const std::string& s) { return s == kDefaultCameraSource ? std::string() : s; };
    return norm(a) == norm(b);
  };
  if (chosen.empty() || same(chosen, inUse)) {
    if (std::optional<std::string> running = view_ ? view_->cameraDevicePath() : std::nullopt) return *running;
  }
  auto directory = systemCameraDirectory();
  return devicePathForSource(*directory, chosen.empty() ? inUse : chosen);
}

double Session::interval() const { return view_ ? view_->animationTimeInterval() : GlimvexView::kCameraInterval; }

bool Session::hasCamera() const { return view_ && view_->cameraOK(); }

// Without a view the answer is false and *why is left untouched.
bool Session::cameraFailed(std::string* why) const { return view_ && view_->cameraFailed(why); }

CameraNotice Session::cameraNotice() const {
  if (!settings_.cameraWanted) return CameraNotice::Nothing;
  // The limit itself is not yet slow: an opening begun at 10.0 counts from just after 11.5.
  const bool slow = opening_ && !opening_->finished() && loop_.now() - openingSince_ > kSlowCameraSeconds;
  if (!view_) return slow ? CameraNotice::Waiting : CameraNotice::Nothing;
  using Trouble = GlimvexView::CameraTrouble;
  const Trouble trouble = view_->cameraTrouble();
  if (!view_->cameraOK()) {
    if (slow) return CameraNotice::Waiting;
    // The latest word on it: a retry's, else the first opening's.
    const bool busy = retried_ ? retryBusy_ : trouble == Trouble::Busy;
    return busy ? CameraNotice::Busy : CameraNotice::Nothing;  // none at all: the picture says so
  }
  // Reached only with a camera that opened, so this trouble arose while it ran.
  switch (trouble) {
    case Trouble::Busy:
      return CameraNotice::Busy;
    case Trouble::Unplugged:
      return CameraNotice::Unplugged;
    case Trouble::Stalled:
      return CameraNotice::Stalled;
    case Trouble::Working:
    case Trouble::Missing:
      break;
  }
  return CameraNotice::Nothing;
}

// shown_ remembers what the picture says, so the surface is told only of changes. With
// cameraNotices off it stays at Nothing.
bool Session::updateCameraNotice() {
  const CameraNotice now = settings_.cameraNotices ? cameraNotice() : CameraNotice::Nothing;
  if (now == shown_) return false;
  shown_ = now;
  const CameraNoticeText text = cameraNoticeText(now);
  presenting_.setCameraNotice(text.title, text.detail);
  return true;
}

// One call adds at most one tick: a count going from 100 to 103 is one, so the rate shown cannot
// exceed the rate of calls. Any difference counts, so a count that starts over is noticed too.
void Session::noteCameraFrame(double now) {
  if (!view_) return;
  const uint64_t frames = view_->cameraFrameCount();
  if (frames != lastCameraFrames_) camera_.tick(now);
  lastCameraFrames_ = frames;
}

bool Session::readOpaquePixels(std::vector<unsigned char>& rgba, int& width, int& height) {
  if (!presenting_.readPixels(rgba, width, height)) return false;
  // Alpha is every fourth byte from index 3: two pixels are 8 bytes, and bytes 3 and 7 are set.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return true;
}

}  // namespace glimvex::host
