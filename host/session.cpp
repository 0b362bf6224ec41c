#include "host/session.h"

#include "host/run_choices.h"

#include <cstdio>
#include <cstdlib>

#include "camera/CameraOptions.h"
#include "camera/GlimvexVideoInput.h"
#include "camera/camera_list.h"
#include "host/host_settings.h"
#include "module/GlimvexView.h"
#include "platform/gl_surface.h"
#include "platform/run_loop.h"
#include "simulation/BugWorld.h"
#include "simulation/globals.h"

namespace glimvex::host {

SessionSettings settingsFrom(const Options& options) { return settingsFrom(options, loadHostCameraSettings()); }

SessionSettings settingsFrom(const Options& options, const HostCameraSettings& stored) {
  SessionSettings s;
  // The device monitor is asked only when a stored camera has to be found.
  auto directory = systemCameraDirectory();
  s.camera = cameraForRun(options.camera, stored, *directory);
  s.keepAspect = options.keepAspect || stored.keepAspect;
  s.seed = options.seed;
  s.detail = options.detail;
  s.sprite = options.sprite;
  if (auto r = rendererFromName(options.renderer)) s.renderer = *r;
  s.preview = options.preview;
  s.showFps = options.showFps;
  return s;
}

uint64_t frameFingerprint(const unsigned char* pixels) {
  // FNV-1a over every 61st byte: enough to tell two camera pictures apart.
  uint64_t h = 1469598103934665603ULL;
  for (int i = 0; i < kFrameBytes; i += 61) {
    h ^= pixels[i];
    h *= 1099511628211ULL;
  }
  return h;
}

Session::Session(const SessionSettings& settings, GLSurface& surface, RunLoop& loop)
    : settings_(settings), loop_(loop), presenting_(surface, [&loop] { return loop.now(); }) {
  presenting_.setShowRates(settings_.showFps);
  presenting_.setCameraRate([this](double now) {
    noteCameraFrame(now);
    return camera_.rate(now);
  });
}

Session::~Session() {
  if (view_) {
    stop();
    presenting_.makeCurrentContext();  // the module frees its GL objects
    view_.reset();
  }
  setDefaultGLSurface(nullptr);
  setCurrentRunLoop(nullptr);
  setCameraOptions({});  // forget a paced clock that lived with the caller
  // The last camera picture goes with the module.
  resetGlobals();
}

void Session::create(int width, int height) {
  // Seeded before the module exists, so that the swarm's first draws repeat.
  if (settings_.seed) {
    std::srand(*settings_.seed);
    srand48(static_cast<long>(*settings_.seed));
  }
  CameraOptions camera;
  camera.source = settings_.camera.value_or("");
  camera.pacedClock = settings_.pacedClock;
  if (settings_.keepAspect) {
    camera.cropWidth = width;
    camera.cropHeight = height;
  }
  setCameraOptions(camera);
  setCurrentRunLoop(&loop_);
  // Sprites are loaded while the module is created, before the tree exists.
  setDefaultGLSurface(&presenting_);
  presenting_.makeCurrentContext();

  view_ = GlimvexView::initWithFrame(NSMakeRect(0, 0, static_cast<float>(width), static_cast<float>(height)),
                                     settings_.preview);
  view_->setDrawingSurface(&presenting_);
  if (GlimvexOpenGLView* gl = view_->openGLView()) gl->setRenderer(settings_.renderer);
  if (!view_->controller() && settings_.cameraWanted && !settings_.cameraRequired) {
    // The module only says that there is none; the user wants to know why.
    std::fprintf(stderr, "glimvex: camera: %s\n", lastCameraError().c_str());
  }

  // This run's choices win over the stored ones, and are not stored.
  if (settings_.detail) {
    BugPreset().applyPreset(*settings_.detail);
    first = 1;
  }
  if (settings_.sprite) textureType = *settings_.sprite;
  // The settings window shows what is in force, and OK stores that.
  showRunChoicesInSheet(*view_, settings_.detail, settings_.sprite);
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
  if (view_) view_->display();
}

void Session::resize(int width, int height) {
  if (!view_ || width <= 0 || height <= 0) return;
  const NSRect f = view_->frame();
  if (static_cast<int>(f.size.width) == width && static_cast<int>(f.size.height) == height) return;
  view_->setFrame(NSMakeRect(0, 0, static_cast<float>(width), static_cast<float>(height)));
  if (settings_.keepAspect) {
    setCameraCropAspect(width, height);
    if (GlimvexVideoInput* source = frameSource()) source->setCropAspect(width, height);
  }
}

void Session::setKeepAspect(bool keep) {
  if (!view_ || keep == settings_.keepAspect) return;
  settings_.keepAspect = keep;
  const NSRect f = view_->frame();
  const int w = static_cast<int>(f.size.width), h = static_cast<int>(f.size.height);
  setCameraCropAspect(keep ? w : 0, keep ? h : 0);
  GlimvexVideoInput* source = frameSource();
  if (!source) return;  // the next opening crops (or not)
  if (source->grabber() && source->grabber()->crops()) {
    // 0:1 lets the picture through whole.
    source->setCropAspect(keep ? w : 0, keep ? h : 1);
  } else if (keep) {
    source->reopen();
  }
}

std::string Session::cameraDeviceToAdjust(const std::string& chosen) const {
  const std::string inUse = settings_.camera.value_or("");
  auto same = [](const std::string& a, const std::string& b) {
    auto norm = [](const std::string& s) { return s == kDefaultCameraSource ? std::string() : s; };
    return norm(a) == norm(b);
  };
  GlimvexVideoInput* running = frameSource();
  if ((chosen.empty() || same(chosen, inUse)) && running && running->grabber()) return running->grabber()->devicePath();
  auto directory = systemCameraDirectory();
  return devicePathForSource(*directory, chosen.empty() ? inUse : chosen);
}

GlimvexVideoInput* Session::frameSource() const {
  GlimvexControler* c = view_ ? view_->controller() : nullptr;
  return c ? c->frameSource() : nullptr;
}

double Session::interval() const { return view_ ? view_->animationTimeInterval() : GlimvexView::kCameraInterval; }

BugWorld* Session::world() const {
  GlimvexControler* c = view_ ? view_->controller() : nullptr;
  return c ? c->world() : nullptr;
}

bool Session::hasCamera() const { return view_ && view_->controller(); }

bool Session::cameraFailed(std::string* why) const {
  GlimvexControler* c = view_ ? view_->controller() : nullptr;
  GlimvexVideoInput* input = c ? c->frameSource() : nullptr;
  glimvex::GstCapture* capture = input ? input->grabber() : nullptr;
  if (!capture || !capture->failed()) return false;
  if (why) *why = capture->lastError();
  return true;
}

void Session::noteCameraFrame(double now) {
  if (!srcData) return;
  const uint64_t f = frameFingerprint(srcData);
  if (f != lastFingerprint_) camera_.tick(now);
  lastFingerprint_ = f;
}

}  // namespace glimvex::host
