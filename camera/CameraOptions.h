// Which picture the camera frame source shows and how it is opened. A host
// says it in its ModuleConfig (ModuleCamera, module/ModuleConfig.h, the same
// fields without the test hooks below: hosts cannot see this layer, and this
// layer cannot see the module); the module turns that into these options
// (module/module_camera.h) and opens its frame source with them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "camera/CameraControls.h"
#include "platform/core/clock.h"

namespace glimvex {

struct CameraOptions {
  // What stands in front of the camera:
  //   "" or "default"  the first camera of the system
  //   "/dev/videoN"    that V4L2 camera
  //   a file path      a video (played in a loop) or a still image
  //   a URI            file://, rtsp://, http://, fd://N ... anything uridecodebin reads
  //   "camera:NAME"    the system's camera of that display name (GstDeviceMonitor)
  //   "test"           GStreamer's test pattern, bars scrolling to the left
  //   "test:NAME"      a still test pattern by its videotestsrc name ("smpte", "ball", ...)
  // (a file named "test" in the current folder is "./test").
  std::string source;

  // Paced mode (headless, repeatable runs): when set, every poll asks this
  // clock for a time in seconds of the source's own timeline and delivers the
  // last picture whose timestamp is at or before it (the first picture before
  // the first timestamp; a clock that goes back keeps the picture it has).
  // Looping files continue their timeline across loops.
  // The pipeline then runs as fast as the polls pull it; a poll waits, at most
  // stallSeconds, until the source has decoded far enough, and a source that
  // does not within that time has failed for good (one such wait per run). Two runs over the same
  // file or test pattern with the same clock values see the same pictures.
  // Live cameras and network streams cannot be paced: they give their newest
  // picture as in normal mode.
  std::function<double()> pacedClock;

  // A source that opens but delivers no first picture within this many seconds
  // counts as unusable (a stalled pipeline never reports an error by itself).
  double openTimeoutSeconds = 4.0;

  // A running source that delivers no new picture for this long makes the
  // polls report kGrabStalled until pictures come again.
  double stallSeconds = 5.0;
  // The clock the stall watchdog counts stallSeconds on; null is the system's
  // monotonic clock. Tests hand in one they move themselves.
  const Clock* watchdogClock = nullptr;

  // Keep the picture's proportions: when both are above 0 the picture is
  // cropped, centred, to cropWidth:cropHeight (the window's shape) before it
  // is scaled to 200 x 150, so that the swarm, stretched over the window,
  // shows faces unstretched. 0 (the default) leaves the picture whole.
  int cropWidth = 0;
  int cropHeight = 0;

  // The swarm shows the camera as a looking glass does (its drawing mirrors
  // the picture). False: the picture is flipped left to right first, so the
  // screen shows what the camera sees, as another person would.
  bool mirror = true;

  // The camera mode to ask a camera (V4L2 or named) for: 0 leaves it to the
  // camera (the smallest mode up to 640x480 it offers).
  int captureWidth = 0;
  int captureHeight = 0;
  int captureFps = 0;

  // Opens the adjustable controls of the opened source, given its V4L2 device
  // node ("" when the source is not a V4L2 camera). Unset: the node's V4L2
  // controls, none for other sources. Tests hand in a fake device here.
  std::function<std::unique_ptr<CameraControls>(const std::string& devicePath)> openControls;
};

}  // namespace glimvex
