// The controller wires the module together and keeps the current camera frame
// fresh: its creation opens the camera (and fails without one), awakeFromNib
// builds the world, hands it to the OpenGL view, loads the three sprites into
// a texture manager and publishes that as `textures` (the frame lock), and
// while started a 1/15 s timer on the current run loop replaces the current
// frame (camImg / srcData) under the frame lock.
//
// Order of use: init, awakeFromNib once, then start / stop pairs.
#pragma once

#include <memory>

#include "camera/GlimvexVideoInput.h"
#include "platform/run_loop.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"

class GlimvexControler {
 public:
  // Seconds between two camera refreshes: the double nearest to 1/15.
  static constexpr double kRefreshInterval = 1.0 / 15.0;

  // Opens the camera; null when no frame source could be opened.
  static std::unique_ptr<GlimvexControler> init();
  // Stops refreshing and closes the camera; withdraws `textures` if it is ours.
  ~GlimvexControler();
  GlimvexControler(const GlimvexControler&) = delete;
  GlimvexControler& operator=(const GlimvexControler&) = delete;

  // Once, with the OpenGL view that covers the module view.
  void awakeFromNib(GlimvexOpenGLView* glView);
  void start();
  void stop();
  // Replaces the current frame with a new one from the camera (nulls when
  // there is no camera or it yields nothing), holding the frame lock.
  void refreshCam();
  bool cameraOK() const;

  BugWorld* world() const { return w.get(); }
  GlimvexNiceTextures* textureManager() const { return tm.get(); }
  GlimvexVideoInput* frameSource() const { return cam.get(); }
  bool hasFrameSource() const { return cam != nullptr; }
  bool isRefreshing() const { return camTimer && camTimer->isValid(); }

  // For the host, which watches for cameras that come back: while started,
  // the frame source failed for good (unplugged) or could not be opened again
  // at the start.
  bool cameraLost() const;
  // Opens the camera again (into the same offscreen picture when there is a
  // frame source, so the last picture stays up until then). True when the
  // camera is back. Nothing is logged.
  bool reopenCamera();

 private:
  explicit GlimvexControler(std::unique_ptr<GlimvexVideoInput> source) : cam(std::move(source)) {}

  GlimvexOpenGLView* view = nullptr;  // declared only: the view arrives as awakeFromNib's argument
  std::unique_ptr<BugWorld> w;
  std::unique_ptr<GlimvexNiceTextures> tm;
  std::unique_ptr<glimvex::Timer> camTimer;
  std::unique_ptr<GlimvexVideoInput> cam;
};
