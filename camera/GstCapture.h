// The GStreamer back end of the camera frame source: one pipeline from the
// chosen source to an appsink that holds 200 x 150 RGBA pictures, polled from
// the main thread without blocking.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <gst/gst.h>

#include "camera/CameraOptions.h"
#include "platform/media/gst_util.h"
#include "simulation/frame.h"

namespace glimvex {

// Poll statuses; 0 means the poll went well. They never change meaning.
enum GrabStatus : int32_t {
  kGrabOK = 0,
  kGrabDeviceError = -1,    // the source failed to read: camera unplugged, connection reset
  kGrabEndOfStream = -2,    // a live or unseekable stream ended and cannot start over
  kGrabStreamError = -3,    // the pictures could not be decoded or converted
  kGrabMissingPlugin = -4,  // a GStreamer plug-in needed for the stream is not installed
  kGrabStalled = -5,        // no new picture for CameraOptions::stallSeconds; clears when pictures return
                            // (in paced mode it stays: a paced source is not live and will not recover)
  kGrabPipelineError = -6,  // any other GStreamer failure
  kGrabNotRunning = -7,     // polled after stop
};

// The 200 x 150 picture the pipeline last delivered, straight (not
// premultiplied) RGBA, rows of 800 bytes, top row first.
struct OffscreenPicture {
  std::array<unsigned char, kFrameBytes> pixels{};
};

class CameraShare;
struct ResolvedSource;

// How a capture came by its camera: alone (every source but a camera, or a
// camera not shared: no private folder, or a lock name that is not ours), as
// the owner that publishes its picture to the other copies of the program,
// or receiving that picture.
enum class CaptureRole { Alone, Owner, Receiver };

class GstCapture {
 public:
  // Opens the source and waits for its first picture, which lands in
  // `offscreen`; null (with a reason in *error) when that fails. Nothing is
  // left running on failure. A camera that another copy of the program owns
  // is received from it (camera/camera_share.h). `cancel`, when given, ends
  // the waiting within a few milliseconds once it turns true (any thread).
  static std::unique_ptr<GstCapture> open(const CameraOptions& options, OffscreenPicture& offscreen,
                                          std::string* error, const std::atomic<bool>* cancel = nullptr);
  ~GstCapture();
  GstCapture(const GstCapture&) = delete;
  GstCapture& operator=(const GstCapture&) = delete;

  // Takes the newest picture (paced: the picture for the paced clock's time)
  // into the offscreen picture and reads the bus. Errors stay: a failed
  // pipeline is not restarted.
  int32_t poll();

  // Takes the pipeline down at once; later polls report kGrabNotRunning.
  // Waits at most a moment (50 ms): a pipeline slower to go down (a driver
  // that does not answer) goes down on a thread of its own, and the owner's
  // lock goes with it once it is down.
  void stop();
  bool running() const { return pipeline_ != nullptr; }
  // Crops the picture to width:height from now on, when the pipeline was
  // opened with a crop (CameraOptions::cropWidth/cropHeight); else nothing.
  // A width of 0 lets the whole picture through.
  void setCropAspect(int width, int height);
  // Flips the picture left to right from now on (false) or not (true).
  void setMirror(bool mirror);
  bool crops() const { return pipeline_ && crop_; }

  bool isLive() const { return live_; }
  bool isPaced() const { return paced_; }
  // The V4L2 device node behind the source, empty when it is not a camera.
  const std::string& devicePath() const { return devicePath_; }
  // True once the pipeline has failed for good (polls keep reporting it).
  bool failed() const { return failure_ != kGrabOK; }
  // The text of the last GStreamer error, for the user.
  const std::string& lastError() const { return lastError_; }
  // The source refused because another program holds it (a camera in use).
  bool busy() const { return busy_; }
  // Whether the last open on this thread that failed was refused so.
  static bool lastOpenWasBusy();
  // Pictures taken into the offscreen picture so far, the first one included.
  uint64_t pictureCount() const { return pictures_; }
  GstElement* pipeline() const { return pipeline_.get(); }
  CaptureRole role() const { return role_; }
  // The pictures land in `offscreen` from now on; it gets the last one.
  void retarget(OffscreenPicture& offscreen);

  struct Links;  // what the decoder's pad-added handler needs
  struct Teardown;

 private:
  GstCapture(const CameraOptions& options, OffscreenPicture& offscreen);
  static std::unique_ptr<GstCapture> openOnce(const CameraOptions& options, const ResolvedSource& resolved,
                                              CaptureRole role, std::unique_ptr<CameraShare> share,
                                              const GstCaps* received, OffscreenPicture& offscreen,
                                              std::string* error, const std::atomic<bool>* cancel);
  bool build(const ResolvedSource& resolved, const GstCaps* received, std::string* error);
  // The three parts of a pipeline: scaling to 200 x 150 RGBA (returns its
  // first element), the sink that holds the newest picture, and the source
  // whose raw picture goes into `head`.
  GstElement* buildScaling(bool still, std::string* error);
  bool buildSink(std::string* error);
  bool buildSource(const ResolvedSource& resolved, const GstCaps* received, GstElement* head, std::string* error);
  // The sources, one per kind; a decoder links itself to links_->head once
  // its video pad appears.
  bool buildReceived(const GstCaps* received, GstElement* head, std::string* error);
  bool buildTestPattern(const ResolvedSource& resolved, GstElement* head, std::string* error);
  bool buildDeviceCamera(const ResolvedSource& resolved, std::string* error);
  bool buildListedCamera(const ResolvedSource& resolved, std::string* error);
  bool buildDecodedUri(const ResolvedSource& resolved, std::string* error);
  bool buildCameraDecoding(GstElement* camera, std::string* error);
  void watchDecoder(GstElement* decoder);
  // The owner's raw picture, split for the other copies; returns the split.
  GstElement* buildPublishing(GstElement* head, std::string* error);
  GstElement* add(const char* factory, std::string* error);
  bool cancelled() const { return cancel_ && cancel_->load(); }
  bool start(std::string* error);
  bool waitForFirstPicture(std::string* error);
  int32_t pollNewest();
  int32_t pollPaced();
  void drainBus();
  void handleMessage(GstMessage* msg);
  void restartFile();
  bool store(GstSample* sample);
  gst::Sample pullPaced(double waitSeconds);
  // Real waits (the open timeout, paced pulls) count on the system clock;
  // the stall watchdog on CameraOptions::watchdogClock.
  double monotonicSeconds() const;
  double watchdogSeconds() const;

  CameraOptions options_;
  OffscreenPicture* offscreen_;
  gst::Element pipeline_;
  GstElement* appsink_ = nullptr;  // owned by the pipeline
  GstElement* crop_ = nullptr;     // owned by the pipeline; null without a crop
  GstElement* flip_ = nullptr;     // owned by the pipeline
  GstElement* cameraMode_ = nullptr;  // the camera's caps filter, owned by the pipeline; null for other sources
  // Logs the mode the camera streams in, once it sends.
  void logCameraMode() const;
  GstElement* tail_ = nullptr;     // the scaling's last element, owned by the pipeline
  CaptureRole role_ = CaptureRole::Alone;
  std::unique_ptr<CameraShare> share_;  // the owner's lock and channel; goes after the pipeline
  const std::atomic<bool>* cancel_ = nullptr;  // only while opening
  std::unique_ptr<Links> links_;
  std::string devicePath_;
  std::string lastError_;
  bool live_ = false;
  bool paced_ = false;
  int32_t failure_ = kGrabOK;  // sticky error of the pipeline
  bool busy_ = false;
  double lastPictureAt_ = 0;   // watchdog seconds of the last new picture
  bool havePicture_ = false;
  uint64_t pictures_ = 0;

  // Paced mode: the next picture (its time is past the clock) and the timeline.
  gst::Sample pending_;
  double pendingTime_ = 0;
  double loopOffset_ = 0;
  double loopEnd_ = 0;
  uint64_t pacedSamples_ = 0;
};

}  // namespace glimvex
