// The controller wires the module together and keeps the current camera frame
// fresh: its creation opens the camera (and fails without one), awakeFromNib
// builds the world over the module view's parameter table, hands it to the
// OpenGL view, loads the three sprites into a texture manager and publishes
// that as the table's `textures` (the frame lock), and while started a 1/15 s
// timer on the given run loop hands the world a new current frame (camImg /
// srcData) under the frame lock.
//
// Order of use: init, awakeFromNib once, then start / stop pairs.
#pragma once

#include <memory>

#include "camera/GlimvexVideoInput.h"
#include "platform/core/run_loop.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"

class GlimvexControler {
 public:
  // Seconds between two camera refreshes: the double nearest to 1/15.
  static constexpr double kRefreshInterval = 1.0 / 15.0;

  // Opens the camera with `camera`, or takes the frame source another view
  // of this process has open for the same camera (camera/frame_source_shelf.h);
  // null (with *why saying why, when given) when no frame source could be opened. The refresh timer goes to `loop`
  // (null: the GLib main loop); `table` is the module view's. Both must
  // outlive the controller. With `opened`, the camera a host opened in the
  // background takes the place of the opening: null when that opening has
  // not (yet) succeeded.
  static std::unique_ptr<GlimvexControler> init(const glimvex::CameraOptions& camera, glimvex::RunLoop* loop,
                                                glimvex::ParameterTable& table, std::string* why = nullptr,
                                                glimvex::CameraOpening* opened = nullptr);
  // Stops refreshing and lets the camera go (the last view closes it); withdraws `textures` if it is
  // ours; the texture manager deletes its textures (the OpenGL view must
  // still exist).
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
  // at the start, and is not on its way back.
  bool cameraLost() const;
  // Opens the camera again in the background (into the same offscreen
  // picture, so the last picture stays up until then); a later refresh takes
  // it up. Nothing is logged.
  void reopenCamera();
  // True once after a reopenCamera brought the camera back.
  bool cameraCameBack();
  // Why the last opening of the camera failed; "" after a success.
  const std::string& cameraError() const { return cam && !cam->openError().empty() ? cam->openError() : cameraError_; }
  // New camera pictures taken since the controller was made (over every
  // start and re-opening).
  uint64_t cameraFrames() const;
  // The crop for the camera from now on (0, 0: the whole picture): a running
  // camera that crops follows at once, one that does not is opened again
  // with a crop; the next opening uses it either way. A camera shared with
  // other views keeps their crop: this view then takes a frame source of its
  // own shape (another view's of that shape, or one it opens).
  void setCameraCropAspect(int width, int height);
  // Mirrored or not: a running camera follows at once, the next opening too.
  void setCameraMirror(bool mirror);

 private:
  GlimvexControler(std::shared_ptr<GlimvexVideoInput> source, const glimvex::CameraOptions& camera,
                   glimvex::RunLoop* loop, glimvex::ParameterTable& table)
      : cam(std::move(source)), options_(camera), loop_(loop), table_(table) {}
  // The frame source another view shares, else one opening in the background.
  std::shared_ptr<GlimvexVideoInput> openCamera();
  // Lets the frame source go; the last of its views stops it.
  void releaseCamera();
  // Hands the world `frame` (null: none) as the current frame.
  void publish(std::unique_ptr<CameraFrame> frame);

  std::unique_ptr<BugWorld> w;
  std::unique_ptr<GlimvexNiceTextures> tm;
  std::unique_ptr<glimvex::Timer> camTimer;
  std::shared_ptr<GlimvexVideoInput> cam;  // shared with the views of this process that show the same camera
  glimvex::CameraOptions options_;
  glimvex::RunLoop* loop_;
  glimvex::ParameterTable& table_;
  std::string cameraError_;
  uint64_t earlierFrames_ = 0;  // taken by frame sources that are closed now
};
