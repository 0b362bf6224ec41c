// Opening a source off the main thread. A camera may take seconds to send its
// first picture, or never send one (a stuck camera, a network source that
// accepts and stays silent); the window must keep drawing and answer a stop
// at once meanwhile. The opening runs on a thread of its own; the main
// thread asks how it goes, never waits for it.
#pragma once

#include <memory>
#include <string>

#include "camera/CameraOptions.h"
#include "camera/GstCapture.h"

namespace glimvex {

// A capture with the picture it has written so far.
struct OpenedCapture {
  std::unique_ptr<OffscreenPicture> picture;
  std::unique_ptr<GstCapture> capture;
  explicit operator bool() const { return capture != nullptr; }
};

class CameraOpening {
 public:
  // How long an opening waits for a slow camera's first picture in the
  // background, long after the source counts as unusable
  // (CameraOptions::openTimeoutSeconds): a camera that needs 10 s is used
  // as soon as it sends.
  static constexpr double kPatienceSeconds = 15.0;

  // Starts opening `options` (not in paced mode: the paced clock belongs to
  // the main thread). Call from the main thread.
  static std::unique_ptr<CameraOpening> begin(const CameraOptions& options);
  // Cancels the opening; the thread ends within milliseconds and takes the
  // pipeline down. Never waits longer than a moment for it.
  ~CameraOpening();
  CameraOpening(const CameraOpening&) = delete;
  CameraOpening& operator=(const CameraOpening&) = delete;

  // Neither blocks.
  bool finished() const;
  bool succeeded() const;
  // Still opening after the options' open timeout: the source counts as
  // unusable for now (and may still come).
  bool overdue() const;
  // Finished, or overdue: a decision can be taken.
  bool settled() const { return finished() || overdue(); }
  // Why it failed ("the source delivered no picture" while overdue).
  std::string error() const;
  // Failed because another program holds the camera.
  bool busy() const;
  // The capture of a successful opening, once; empty otherwise.
  OpenedCapture take();

  struct State;

 private:
  CameraOpening() = default;
  std::shared_ptr<State> state_;
  double overdueAt_ = 0;
};

}  // namespace glimvex
