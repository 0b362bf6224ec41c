// The camera frame source: owns the camera (a GStreamer pipeline), keeps its
// newest picture in a 200 x 150 offscreen picture and turns that into camera
// frames on request. All calls come from the main thread.
//
// Which source it opens, and how, comes from the CameraOptions it is given
// (CameraOptions.h).
//
// Poll statuses (status of the poll, logged as "error: %d (Camera
// Disconnected!?)" once per run of failing polls): see glimvex::GrabStatus in
// GstCapture.h: -1 the source failed to read (camera unplugged), -2 a live
// stream ended, -3 undecodable pictures, -4 missing plug-in, -5 no new picture
// for CameraOptions::stallSeconds, -6 other GStreamer failures.
//
// The V4L2 paths (a device node, a busy camera, an unplug, the controls and
// their blob, the preferred small camera modes) are tested over the fake
// camera of tests/fake_v4l2; only "" / "default", which finds the first
// camera through GStreamer's udev device provider, needs a real one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camera/CameraControls.h"
#include "camera/CameraFrame.h"
#include "camera/CameraOptions.h"
#include "camera/CameraSettings.h"
#include "camera/CameraSettingsModel.h"
#include "camera/GstCapture.h"
#include "camera/camera_opening.h"

class GlimvexVideoInput {
 public:
  // Opens the configured source and starts capture, having waited (at most
  // CameraOptions::openTimeoutSeconds) for its first picture; restores the
  // camera's saved settings. Null when the source cannot be used; then *why
  // (when given) says why. Nothing is logged.
  static std::unique_ptr<GlimvexVideoInput> init(const glimvex::CameraOptions& options, std::string* why = nullptr);
  // The frame source of a capture opened in the background
  // (camera/camera_opening.h); restores the camera's saved settings. Null
  // when `opened` is empty.
  static std::unique_ptr<GlimvexVideoInput> adopt(glimvex::OpenedCapture opened,
                                                  const glimvex::CameraOptions& options);
  // A frame source whose camera opens in the background: until its first
  // picture it yields no frames, and polls change nothing. Never null.
  static std::unique_ptr<GlimvexVideoInput> openInBackground(const glimvex::CameraOptions& options);
  ~GlimvexVideoInput();
  GlimvexVideoInput(const GlimvexVideoInput&) = delete;
  GlimvexVideoInput& operator=(const GlimvexVideoInput&) = delete;

  // Polls once without blocking (in paced mode: until the paced time's picture
  // is decoded); updates cameraOK and firstT. Does nothing after stop.
  void taskGrabber();
  // Polls, then copies the offscreen picture into a new frame; null after stop.
  std::unique_ptr<CameraFrame> getImage();
  // Takes the pipeline down at once and closes the camera's controls.
  void stop();
  // The camera failed for good (unplugged, a live stream ended) or its
  // re-opening failed: reopen() may bring it back.
  bool needsReopen() const;
  // Takes the failed pipeline down and opens the source again into the same
  // offscreen picture (which keeps the last picture until then), restoring
  // the saved settings. False, with *why (when given) saying why, when the
  // source still cannot be opened; then polls change nothing until a later
  // reopen succeeds. Nothing is logged.
  bool reopen(const glimvex::CameraOptions& options, std::string* why = nullptr);
  // The same without waiting: the failed pipeline goes at once, the source
  // opens in the background and a later poll takes it up (the last picture
  // stays until then). A receiver whose owner ended takes the camera over
  // this way by itself, without a word in the log.
  void reopenInBackground(const glimvex::CameraOptions& options);
  // True once after a background reopening, asked for by reopenInBackground,
  // brought the camera back.
  bool takeCameBack();
  // Why the last opening failed; "" after a success.
  const std::string& openError() const { return openError_; }
  // The last opening again failed because another program holds the camera.
  bool openBusy() const { return openBusy_; }
  // The crop of a pipeline opened with one follows the window's shape.
  void setCropAspect(int width, int height);
  // Lets `show` present the camera's settings (module/CameraSettingsDialog.h
  // has the dialog; it returns once the user is done), changes applied live,
  // and saves the result under "Glimvex". Capture keeps running.
  void settings(const std::function<void(glimvex::CameraSettingsModel&)>& show);

  unsigned char* base() const { return myvideoBaseAddress; }
  bool status() const { return cameraOK_; }
  bool cameraOK() const { return cameraOK_; }
  glimvex::OffscreenPicture* pointer() const { return _offscreen.get(); }
  // The current picture scaled to width x height (rounded, 1..4096 each);
  // null for other sizes or after stop.
  std::unique_ptr<CameraImage> getImageWithSize(float width, float height);

  // Polls of this frame source that found a new picture (across
  // re-openings), for the camera's frame rate.
  uint64_t picturesTaken() const { return pictures_; }
  // The status of the last poll (0 or a glimvex::GrabStatus).
  int32_t lastStatus() const { return lastStatus_; }
  // What the source was last opened with (its crop follows setCropAspect).
  const glimvex::CameraOptions& options() const { return options_; }
  // The back end, for hosts and tests that look at the pipeline.
  glimvex::GstCapture* grabber() const { return _grabber.get(); }
  // The camera's controls; null for sources that are not a V4L2 camera.
  glimvex::CameraControls* channel() const { return _channel.get(); }

  // 1 while the next failing poll may be logged: one line per run of failures.
  int32_t firstT = 1;
  // The camera settings in transit while they are restored or saved; empty
  // between those.
  std::unique_ptr<UserData> mySGVideoSettings;

 private:
  GlimvexVideoInput() = default;
  void openControlsAndRestore(const glimvex::CameraOptions& opts);
  void take(glimvex::OpenedCapture opened);
  void adoptReopened();

  std::unique_ptr<glimvex::OffscreenPicture> _offscreen;
  unsigned char* myvideoBaseAddress = nullptr;
  std::unique_ptr<glimvex::GstCapture> _grabber;
  std::unique_ptr<glimvex::CameraControls> _channel;
  bool cameraOK_ = false;
  int32_t lastStatus_ = glimvex::kGrabOK;
  uint64_t pictures_ = 0;
  glimvex::CameraOptions options_;  // of the last opening
  std::unique_ptr<glimvex::CameraOpening> reopening_;
  bool havePicture_ = false;  // the offscreen picture holds a camera picture
  bool takingOver_ = false;   // opening with nothing to report: a first opening, or a shared camera's takeover
  bool cameBack_ = false;
  std::string openError_;
  bool openBusy_ = false;
};
