// The module view: the screen saver's entry point.
//
// How a host drives it (all on the main thread):
//
//   glimvex::ModuleConfig config;                        // everything the module needs, handed over once
//   config.surface = surface.get();                      // where it draws (must outlive the view)
//   config.runLoop = &loop;                              // optional: virtual time (headless)
//   config.camera.source = "test";                       // which picture the camera shows
//   config.detail = 3;                                   // optional: this run's choices, not stored
//   auto saver = GlimvexView::initWithFrame(glimvex::makeRect(0, 0, w, h), config);
//   saver->startAnimation();
//   every saver->animationTimeInterval() seconds (0.025 unless config.frameInterval, or 6000 without a camera):
//       loop.advance(interval);                          // virtual time only: fires the camera refresh
//       saver->animateOneFrame();
//       saver->displayIfNeeded();                        // draws and presents one frame
//   on the user's request:
//       if (GtkWindow* sheet = saver->configureSheet()) gtk_window_present(sheet);
//       glimvex::setEndSheetHook(...);                   // optional: how the host takes it down
//   saver->stopAnimation();
//
// What the host shows the user it reads back here: cameraError() (why there
// is no camera), cameraFrameCount() (for the camera's frame rate),
// cameraFailed(), shownChoices() / storedChoices(). The swarm's state (its
// parameter table, world, textures) belongs to the view: two views in one
// process run independently, and nothing of them outlives the view.
//
// The surface given at creation is the tree's drawing surface and the OpenGL
// view's context from the start (the sprites are loaded into it while the
// view is created).
//
// Each view that draws presents its own frame (flushBuffer), so the host only
// calls displayIfNeeded. With the GLib run loop (the default) the host runs
// the GLib main loop, which fires the camera refresh on its own.
//
// The mode is chosen once at creation: camera mode (a controller, an OpenGL
// view and the swarm) or no-camera mode (the no-camera picture).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "module/ModuleConfig.h"
#include "module/choices.h"
#include "platform/core/screensaver_view.h"
#include "platform/gtk/sheet.h"

class BugPreset;
class GlimvexControler;
class GlimvexOpenGLView;
class noCamView;

namespace glimvex {
struct ViewInsides;
class GstCapture;
class OutputFile;
struct ParameterTable;
}  // namespace glimvex

class GlimvexView : public ScreenSaverView {
 public:
  static constexpr double kCameraInterval = 0.025;
  static constexpr double kNoCameraInterval = 6000;

  GlimvexView(glimvex::Rect frame, const glimvex::ModuleConfig& config);
  // Never null: without a camera the view shows the no-camera picture.
  static std::unique_ptr<GlimvexView> initWithFrame(glimvex::Rect frame, const glimvex::ModuleConfig& config);
  // Deletes its GL objects in the surface's context: the surface must still exist.
  ~GlimvexView() override;

  void startAnimation() override;
  void stopAnimation() override;
  void animateOneFrame() override;
  bool hasConfigureSheet() const override { return true; }
  GtkWindow* configureSheet() override { return configSheet; }

  // Reads "config" and "textureType" and applies them (preset, sprite, sheet),
  // with this run's detail and sprite (ModuleConfig) in place of the stored ones.
  void loadSettings();
  // Applies the sheet's choices and stores them.
  void pressedOkStuff();
  // The OK button's action.
  void okClick(GObject* sender);

  // For hosts.
  const glimvex::ModuleConfig& config() const { return config_; }
  // True in camera mode (the swarm), false when the no-camera picture shows.
  bool cameraOK() const { return cameraOK_; }
  // Why the camera could not be opened ("" when it was).
  const std::string& cameraError() const;
  // New camera pictures since the view was made; 0 in no-camera mode.
  uint64_t cameraFrameCount() const;
  // True once the open camera has failed for good (a file cut short, a paced
  // source that stopped delivering, an unplugged camera) or while a live
  // source has sent nothing for CameraOptions::stallSeconds; *why says how.
  bool cameraFailed(std::string* why) const;
  // True when the running camera is a live source (a camera, a network
  // stream: GStreamer reports it live), whose pictures come in real time
  // and cannot be paced by a host's clock.
  bool cameraIsLive() const;
  // While animating in camera mode: starts opening the camera again in the
  // background when it was lost (unplugged, or not opened again at the
  // start); a later refresh takes it up. Never waits.
  void reopenCameraIfLost();
  // True once after such a reopening brought the camera back.
  bool cameraCameBack();
  // What is wrong with the camera now, for the host to tell the user.
  enum class CameraTrouble {
    Working,
    Missing,    // no-camera mode: none could be opened
    Busy,       // another program holds it (at the start, or when it came back)
    Unplugged,  // camera mode: it went away; the swarm keeps its last picture
    Stalled,    // camera mode: a live camera sends no new pictures
  };
  CameraTrouble cameraTrouble() const;
  // The V4L2 node of the running camera ("" for a source that is not a V4L2
  // camera); none when no camera runs.
  std::optional<std::string> cameraDevicePath() const;
  // Crops the camera picture to width:height from now on (0, 0: whole).
  void setCameraCropAspect(int width, int height);
  // Shows the camera as in a looking glass (true) or as it sees (false).
  void setCameraMirror(bool mirror);
  // Writes the whole swarm as tab-separated text into `out`, which it
  // commits; false with the reason in *why, also when there is no swarm (no camera).
  bool dumpSwarm(glimvex::OutputFile& out, std::string* why) const;
  // What the sheet shows now (this run's choices, or the stored ones).
  glimvex::Choices shownChoices() const;
  // What the module's defaults hold, as loadSettings reads them (level 2 and
  // sprite 0 when nothing is stored).
  static glimvex::Choices storedChoices();
  // Whether the camera `camera` can be opened now (it is closed again at
  // once); *why says why not.
  static bool cameraUsable(const glimvex::ModuleCamera& camera, std::string* why = nullptr);

  // What the view holds is for the module's tests: module/view_insides.h.

 private:
  friend struct glimvex::ViewInsides;

  void loadConfigureSheet();
  // The running capture, or null (no camera, or stopped).
  glimvex::GstCapture* capture() const;
  // The preset, the sprite slot and the sheet's controls for one choice.
  void applyChoices(int32_t level, int32_t sprite);
  void bindSelectedTexture() const;

  // First in, last out: everything below reads and writes it.
  std::unique_ptr<glimvex::ParameterTable> table_;
  GtkWindow* configSheet = nullptr;  // kept alive by sheet_
  glimvex::Slider detailSlider;
  glimvex::RadioGroup textureMatrix;
  // The subviews are declared before the controller so that the controller
  // (with its world and texture manager) goes first when the view is destroyed.
  std::unique_ptr<GlimvexOpenGLView> view;
  std::unique_ptr<noCamView> noCam;
  std::unique_ptr<GlimvexControler> cont;
  bool cameraOK_ = false;
  glimvex::ModuleConfig config_;
  std::string cameraError_;  // why there is no controller
  bool cameraBusy_ = false;  // ... because another program holds the camera
  std::unique_ptr<BugPreset> presets;
  std::unique_ptr<glimvex::InterfaceFile> sheet_;
};
