// --saver: the swarm on every screen until the user comes back.
//
// The core here knows no display system. A back end (host/saver_x11.cpp: an
// override-redirect window per monitor; a Wayland one: a layer surface per
// output) owns its connection and its windows, and drives one SaverCore:
//
//   SaverCore core(options);                  // settings, seeds, the stop signals
//   id = core.addScreen(surface, "name");     // an output to cover: a GL surface of
//                                             //   its size, which stays until removeScreen
//   core.resizeScreen(id, width, height);     // the surface changed size
//   core.removeScreen(id);                    // before its surface goes
//   core.keyPressed();                        // the user is back: the run ends, exit 0
//   core.buttonPressed();                     //   likewise
//   core.pointerAt(x, y);                     // pointer position, in any one coordinate
//                                             //   space; the first one is where it rests,
//                                             //   and a move of more than
//                                             //   kPointerThreshold pixels from there ends
//   core.fail("why");                         // the display is lost: the run ends, exit 1
//   return core.run();                        // the GLib main loop until the end
//
// Screens may be added and removed before run() and from the back end's own
// event handlers while it runs (outputs that come and go). The back end adds
// its event sources to GLib's default main context and removes them after
// run() returns; it is not told to end: run() returns and it cleans up.
//
// What the core does: each screen gets a module view and a swarm of its own
// (host/session.h); all of them show one camera, opened once in the
// background and shared inside the process (views whose crop differs, with
// keep-aspect on screens of other shapes, get one opening per shape, which the
// cross-process camera share joins). A screen is black until the camera has
// settled. Cameras are watched as in the window: one that fails is opened
// again in the background, and screens that started without a camera get the
// swarm once it can be opened (all of a shape from one opening). The stop
// signals (platform/core/stop_signals.h: SIGTERM, SIGINT, SIGHUP, ...) end the
// run at once with status 0, the cameras off first, as in the window.
//
// Random numbers: with --seed N, screen k (counted in the order screens are
// added, from 0) draws from seed N + k, so screen 0 is the single-view run of
// seed N. Without --seed, screen 0 draws what an unseeded window draws and
// screen k draws from seed k + 1, so no two screens show the same swarm.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/options.h"
#include "host/session.h"
#include "platform/core/glib_util.h"
#include "platform/core/run_loop.h"

namespace glimvex {
class GLSurface;
class BackgroundCamera;
class StopSignalWatch;
class Timer;
}  // namespace glimvex

namespace glimvex::host {

class CameraWatch;
class CameraPublisher;
struct PublishSettings;

class SaverCore {
 public:
  // Pointer travel (pixels, from where it rested) that counts as the user
  // being back; less is a nudge of the desk.
  static constexpr double kPointerThreshold = 10.0;

  explicit SaverCore(const Options& options);
  // Takes every screen down (cameras first).
  ~SaverCore();
  SaverCore(const SaverCore&) = delete;
  SaverCore& operator=(const SaverCore&) = delete;

  int addScreen(GLSurface& surface, const std::string& name);
  void resizeScreen(int id, int width, int height);
  void removeScreen(int id);
  // The surface was shown again (exposed): draws it now.
  void redrawScreen(int id);

  void keyPressed();
  void buttonPressed();
  void pointerAt(double x, double y);
  void fail(const std::string& why);

  int run();
  bool ended() const { return ended_; }
  // Ends the run with `status` (the first end counts).
  void end(int status);

  // Called after each view is made (GTK, which the view's settings sheet
  // starts, may have put its own X I/O error handler in place).
  void onViewCreated(std::function<void()> hook) { viewCreated_ = std::move(hook); }

  // For the back ends' tests and the log: the screens covered now.
  size_t screenCount() const { return screens_.size(); }
  const Session* session(int id) const;
  RunLoop& runLoop() { return runLoop_; }

 private:
  struct Screen {
    std::string name;
    SessionSettings settings;  // this screen's, with its seed
    GLSurface* surface = nullptr;
    std::unique_ptr<Session> session;
    std::unique_ptr<Timer> tick;
  };
  using Shape = std::pair<int, int>;
  Shape shapeOf(const GLSurface& surface) const;
  void onCameraTimer();
  // What the cameras do (never waits); openings start only with startOpenings.
  void onCameraLook(bool startOpenings);
  // The screen's module anew, with the camera `opened` in the background.
  void recreate(Screen& screen, std::shared_ptr<BackgroundCamera> opened);
  void createWhenSettled(Screen& screen);
  void start(Screen& screen);
  void stopAll();
  // --publish-camera (or the settings' switch): the first screen's picture
  // as a camera, moving on to another screen when that one goes.
  void publishFirstScreen();
  void unpublish(int id);

  SessionSettings settings_;
  std::optional<uint32_t> seed_;
  GLibRunLoop runLoop_;
  glib::MainLoop loop_;
  std::map<int, Screen> screens_;
  // Camera openings under way, one per crop shape, shared by the screens of that shape.
  std::map<Shape, std::shared_ptr<BackgroundCamera>> openings_;
  std::unique_ptr<Timer> cameraTimer_;
  std::unique_ptr<CameraWatch> watch_;
  std::function<void()> viewCreated_;
  int nextId_ = 0;
  std::unique_ptr<StopSignalWatch> stopped_;
  std::optional<std::pair<double, double>> rest_;  // where the pointer rested
  bool ended_ = false;
  int status_ = 0;
  std::unique_ptr<PublishSettings> publish_;  // null: not asked for
  std::unique_ptr<CameraPublisher> publisher_;
  bool publishTried_ = false;  // no PipeWire is said once, not for every screen
  int publishedScreen_ = -1;
};

}  // namespace glimvex::host
