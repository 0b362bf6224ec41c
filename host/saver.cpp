/*
 * Runs one session per screen on a shared main loop until a key, a button, enough pointer
 * movement, a stop signal or a failure ends the run. Adding a screen joins or starts a camera
 * opening for its shape, and a repeating timer creates the view once that camera has settled. From
 * then on the screen has its own tick timer, and the first created screen can be published. A
 * camera that appears later makes the cameraless screens of its shape start over with new
 * sessions. Everything that ends the run goes through end(), whose flag turns later camera and
 * publishing work into no-ops.
 */
#include "host/saver.h"

#include <glib-unix.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "host/camera_watch.h"
#include "host/host_settings.h"
#include "host/publisher.h"
#include "module/GlimvexView.h"
#include "platform/gl/gl_surface.h"
#include "platform/core/log.h"
#include "platform/core/stop_signals.h"

namespace glimvex::host {
namespace {

// How often screens that wait for the camera look at its opening.
constexpr double kCameraCheckSeconds = 0.05;

}  // namespace

SaverCore::SaverCore(const Options& options) : settings_(settingsFrom(options)), seed_(options.seed) {
  // The stop signals (caught since main); served as soon as the loop runs.
  stopped_ = std::make_unique<StopSignalWatch>([this](int) { end(0); });
  cameraTimer_ = Timer::scheduledTimer(runLoop_, kCameraCheckSeconds, true, [this] { onCameraTimer(); });
  watch_ = std::make_unique<CameraWatch>([this] { onCameraLook(true); });
  if (options.publishCamera || loadHostCameraSettings().publishCamera) {
    // An interval of 0.025 s publishes at 1 / 0.025 = 40 frames a second; an interval of zero or
    // less would give no usable rate, so it falls back to 40.
    const double interval = frameInterval(options.delay, GlimvexView::kCameraInterval);
    publish_ = std::make_unique<PublishSettings>(publishSettingsFrom(options, interval > 0 ? 1 / interval : 40));
  }
}

SaverCore::~SaverCore() {
  // The signal watch, timer and camera watch call back into this object, so they go before the
  // screens and openings their callbacks use.
  stopped_.reset();
  cameraTimer_.reset();
  watch_.reset();
  stopAll();
  publisher_.reset();  // before the surface it reads from
  screens_.clear();
  openings_.clear();
}

// Reduces a size to its ratio so that screens of equal proportions share a camera: 1920x1080 and
// 1280x720 both become 16:9. Without keepAspect all screens count as one shape, {0, 0}, which a
// 0x0 surface gets too.
SaverCore::Shape SaverCore::shapeOf(const GLSurface& surface) const {
  if (!settings_.keepAspect) return {0, 0};
  const glimvex::Size size = surface.size();
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  const int g = std::gcd(w, h);
  return g > 0 ? Shape{w / g, h / g} : Shape{0, 0};
}

int SaverCore::addScreen(GLSurface& surface, const std::string& name) {
  const int id = nextId_++;
  // Seeds differ by id: with a given seed of 10, screens 0 and 1 get 10 and 11. Without one,
  // screen 0 keeps the seed from the settings and screen 1 gets 2.
  SessionSettings settings = settings_;
  if (seed_)
    settings.seed = *seed_ + static_cast<uint32_t>(id);
  else if (id > 0)
    settings.seed = static_cast<uint32_t>(id) + 1;
  Screen& screen = screens_[id];
  screen.name = name;
  screen.settings = settings;
  screen.surface = &surface;
  screen.session = std::make_unique<Session>(settings, surface, runLoop_);

  const Shape shape = shapeOf(surface);
  auto opening = openings_.find(shape);
  bool shown = false;  // another screen of this shape shows the camera: its source is shared
  for (const auto& [otherId, other] : screens_)
    if (otherId != id && other.session->hasCamera() && shapeOf(*other.surface) == shape) shown = true;
  // An opening already recorded for this shape is joined first; a new one starts only when no
  // other screen of the shape shows the camera, and is recorded for the next screen to join.
  if (opening != openings_.end()) {
    screen.session->useOpenedCamera(opening->second);
  } else if (!shown) {
    screen.session->openCameraInBackground();
    if (auto opened = screen.session->openedCamera()) openings_[shape] = opened;
  }
  screen.session->redraw();  // black until the camera has settled
  createWhenSettled(screen);
  return id;
}

void SaverCore::resizeScreen(int id, int width, int height) {
  auto it = screens_.find(id);
  if (it != screens_.end()) it->second.session->resize(width, height);
}

void SaverCore::removeScreen(int id) {
  auto it = screens_.find(id);
  if (it == screens_.end()) return;
  unpublish(id);
  // The tick's callback holds a plain reference to the session, so the timer must go first.
  it->second.tick.reset();
  it->second.session.reset();  // its camera goes when no other screen shows it
  screens_.erase(it);
  publishFirstScreen();
}

void SaverCore::unpublish(int id) {
  if (id != publishedScreen_) return;
  if (publisher_) publisher_->detach();
  publishedScreen_ = -1;
}

void SaverCore::publishFirstScreen() {
  if (!publish_ || ended_ || publishedScreen_ >= 0) return;
  for (auto& [id, screen] : screens_) {
    if (!screen.session || !screen.session->created()) continue;
    // Starting is tried once per run: after a failed start, or after onCameraTimer() has dropped
    // an unhealthy publisher, publishTried_ stays set and nothing is published again.
    if (!publisher_ && !publishTried_) {
      publishTried_ = true;
      publisher_ = CameraPublisher::start(*publish_);
    }
    if (!publisher_) return;
    publisher_->attach(screen.session->surface());
    publishedScreen_ = id;
    return;
  }
}

void SaverCore::redrawScreen(int id) {
  auto it = screens_.find(id);
  if (it == screens_.end()) return;
  Session& s = *it->second.session;
  if (!s.created()) {
    s.redraw();
  } else if (s.animating() && s.interval() > 0.1) {
    // The still no-camera picture ticks rarely; the swarm repaints on its next tick.
    s.view().setNeedsDisplay(true);
    s.view().displayIfNeeded();
  }
}

const Session* SaverCore::session(int id) const {
  auto it = screens_.find(id);
  return it == screens_.end() ? nullptr : it->second.session.get();
}

void SaverCore::createWhenSettled(Screen& screen) {
  // Safe to repeat: the camera timer calls this for every screen, and it does nothing until the
  // camera has settled or once the view exists.
  if (ended_ || screen.session->created() || !screen.session->cameraSettled()) return;
  const glimvex::Size size = screen.surface->size();
  screen.session->create(static_cast<int>(size.width), static_cast<int>(size.height));
  if (viewCreated_) viewCreated_();
  start(screen);
  publishFirstScreen();
}

void SaverCore::start(Screen& screen) {
  Session& s = *screen.session;
  s.start();
  // The interval is read once here, so a new one takes effect only through another start().
  screen.tick = Timer::scheduledTimer(runLoop_, s.interval(), true, [&s] { s.tick(); });
  // Something to look at before the first tick (the no-camera picture
  // ticks only every 6000 s).
  s.view().setNeedsDisplay(true);
  s.view().displayIfNeeded();
}

void SaverCore::onCameraTimer() {
  if (ended_) return;
  std::string why;
  if (publisher_ && !publisher_->healthy(&why)) {
    std::fprintf(stderr, "glimvex: stopped publishing the camera: %s; going on without it\n", why.c_str());
    // Detaches while the publisher still exists, and clears publishedScreen_.
    unpublish(publishedScreen_);
    publisher_.reset();
  }
  bool waiting = false;
  for (auto& [id, screen] : screens_) {
    createWhenSettled(screen);
    if (!screen.session->created()) waiting = true;
  }
  // The screens have taken their cameras: a screen added later shares a
  // running one, or opens its own.
  if (!waiting) {
    openings_.clear();
    onCameraLook(false);
  }
}

void SaverCore::onCameraLook(bool startOpenings) {
  if (ended_) return;
  std::map<Shape, std::shared_ptr<BackgroundCamera>> arrived;
  std::map<Shape, bool> looked;  // one screen of a shape looks for its camera
  for (auto& [id, screen] : screens_) {
    Session& s = *screen.session;
    if (!s.created()) continue;
    const Shape shape = shapeOf(*screen.surface);
    const bool withCamera = s.hasCamera();
    // With two cameraless 16:9 screens only the first looks. If a camera appears, the second pass
    // below hands that same opened camera to both.
    if (!withCamera && (looked[shape] || arrived.count(shape))) continue;
    if (!withCamera) looked[shape] = true;
    if (lookForCamera(s, startOpenings) == CameraChange::Appeared) arrived[shape] = s.takeOpenedCamera();
  }
  for (auto& [id, screen] : screens_) {
    auto it = arrived.find(shapeOf(*screen.surface));
    if (it != arrived.end() && screen.session->created() && !screen.session->hasCamera()) recreate(screen, it->second);
  }
}

void SaverCore::recreate(Screen& screen, std::shared_ptr<BackgroundCamera> opened) {
  // Publishing must let go of the surface before the session is replaced; createWhenSettled()
  // takes it up again once a view is created. If the camera has not settled yet, the camera timer
  // finishes the job.
  for (const auto& [id, other] : screens_)
    if (&other == &screen) unpublish(id);
  screen.tick.reset();
  screen.session.reset();  // the old module first: its sheet and its GL objects
  screen.session = std::make_unique<Session>(screen.settings, *screen.surface, runLoop_);
  screen.session->useOpenedCamera(std::move(opened));
  createWhenSettled(screen);
}

void SaverCore::keyPressed() { end(0); }

void SaverCore::buttonPressed() { end(0); }

void SaverCore::pointerAt(double x, double y) {
  // The first position only sets the reference, which never moves afterwards, so small steps add
  // up: slow drift ends the run once its distance from that point exceeds the threshold.
  if (!rest_) {
    rest_ = {x, y};
    return;
  }
  if (std::hypot(x - rest_->first, y - rest_->second) > kPointerThreshold) end(0);
}

void SaverCore::fail(const std::string& why) {
  if (ended_) return;
  glimvex::tellError("%s", why.c_str());
  end(1);
}

void SaverCore::end(int status) {
  if (ended_) return;
  // Set before the teardown, so the first caller's status stands and a repeated call returns at
  // once.
  ended_ = true;
  status_ = status;
  stopAll();  // the cameras go off before anything else
  unpublish(publishedScreen_);
  publisher_.reset();  // the node goes with the run
  if (loop_) g_main_loop_quit(loop_.get());
}

// Can run several times, from end(), run() and the destructor; the sessions are stopped but kept
// in screens_.
void SaverCore::stopAll() {
  for (auto& [id, screen] : screens_) {
    screen.tick.reset();
    if (screen.session) screen.session->stop();
  }
}

int SaverCore::run() {
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  // end() may have come before the loop existed, with nothing to quit; the flag then keeps the
  // loop from starting, and the status is returned directly.
  if (!ended_) g_main_loop_run(loop_.get());
  stopAll();
  return status_;
}

}  // namespace glimvex::host
