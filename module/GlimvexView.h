// The module view: the screen saver's entry point.
//
// How a host drives it (all on the main thread):
//
//   glimvex::setCameraOptions({.source = "test"});       // which picture the camera shows
//   glimvex::setCurrentRunLoop(&loop);                   // optional: virtual time (headless)
//   auto saver = GlimvexView::initWithFrame(NSMakeRect(0, 0, w, h), isPreview, surface.get());
//   saver->startAnimation();
//   every saver->animationTimeInterval() seconds (0.025, or 6000 without a camera):
//       loop.advance(interval);                          // virtual time only: fires the camera refresh
//       saver->animateOneFrame();
//       saver->displayIfNeeded();                        // draws and presents one frame
//   on the user's request:
//       if (GtkWindow* sheet = saver->configureSheet()) gtk_window_present(sheet);
//       glimvex::setEndSheetHook(...);                   // optional: how the host takes it down
//   saver->stopAnimation();
//
// The surface given at creation is the tree's drawing surface and the OpenGL
// view's context from the start (the sprites are loaded into it while the
// view is created). Without one, the view draws with the process default
// surface (glimvex::setDefaultGLSurface) until the host attaches one with
// setDrawingSurface.
//
// Each view that draws presents its own frame (flushBuffer), so the host only
// calls displayIfNeeded. With the GLib run loop (the default) the host runs
// the GLib main loop, which fires the camera refresh on its own.
//
// The mode is chosen once at creation: camera mode (a controller, an OpenGL
// view and the swarm) or no-camera mode (the no-camera picture).
#pragma once

#include <memory>

#include "module/GlimvexControler.h"
#include "module/noCamView.h"
#include "platform/screensaver_view.h"
#include "platform/sheet.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"

class GlimvexView : public ScreenSaverView {
 public:
  static constexpr double kCameraInterval = 0.025;
  static constexpr double kNoCameraInterval = 6000;

  GlimvexView(NSRect frame, bool isPreview, glimvex::GLSurface* surface = nullptr);
  // The platform's initialiser; never null here. `surface` is not owned and
  // must outlive the view.
  static std::unique_ptr<GlimvexView> initWithFrame(NSRect frame, bool isPreview,
                                                    glimvex::GLSurface* surface = nullptr);
  ~GlimvexView() override;

  void startAnimation() override;
  void stopAnimation() override;
  void animateOneFrame() override;
  bool hasConfigureSheet() const override { return true; }
  GtkWindow* configureSheet() override { return configSheet; }

  // Reads "config" and "textureType" and applies them (preset, sprite, sheet).
  void loadSettings();
  // Applies the sheet's choices and stores them.
  void pressedOkStuff();
  // The OK button's action.
  void okClick(GObject* sender);

  // What the view holds, for hosts and tests.
  GlimvexControler* controller() const { return cont.get(); }
  GlimvexOpenGLView* openGLView() const { return view.get(); }
  noCamView* noCameraView() const { return noCam.get(); }
  bool cameraOK() const { return cameraOK_; }
  NSSlider& slider() { return detailSlider; }
  NSMatrix& matrix() { return textureMatrix; }

 private:
  void loadConfigureSheet();
  void bindSelectedTexture() const;

  GtkWindow* configSheet = nullptr;  // kept alive by sheet_
  NSSlider detailSlider;
  NSMatrix textureMatrix;
  // The subviews are declared before the controller so that the controller
  // (with its world and texture manager) goes first when the view is destroyed.
  std::unique_ptr<GlimvexOpenGLView> view;
  std::unique_ptr<noCamView> noCam;
  std::unique_ptr<GlimvexControler> cont;
  bool cameraOK_ = false;
  std::unique_ptr<BugPreset> presets;
  std::unique_ptr<glimvex::InterfaceFile> sheet_;
};
