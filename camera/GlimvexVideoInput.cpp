/*
 * Delivers the swarm's camera frames from a GStreamer capture, which is opened at once, adopted
 * already open, or opened in the background. The capture writes into one offscreen picture that
 * outlives each capture, so a lost camera leaves its last picture up until another takes over.
 * Polling drives everything: getImage calls taskGrabber, which first adopts a finished background
 * opening and then records the capture's status, from which needsReopen judges. Each successful
 * opening also opens the camera's controls and restores the saved settings. After stop the
 * offscreen picture is gone, and reopening is refused.
 */
#include "camera/GlimvexVideoInput.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstring>

#include "camera/CameraSettings.h"
#include "camera/CameraSettingsModel.h"
#include "camera/SettingsPreference.h"
#include "platform/core/log.h"

namespace glimvex {
namespace {

// One key serves whichever camera is open; the identity inside the blob keeps one model's values
// from being set on another.
constexpr const char* kSettingsKey = "Glimvex";
// Bounds a scaled picture to 4096 * 4096 * 4 = 67108864 bytes.
constexpr int kMaxScaledSide = 4096;

}  // namespace

}  // namespace glimvex

using namespace glimvex;

std::unique_ptr<GlimvexVideoInput> GlimvexVideoInput::init(const CameraOptions& opts, std::string* why) {
  std::unique_ptr<GlimvexVideoInput> self(new GlimvexVideoInput);
  self->cameraOK_ = true;
  // The picture must exist before the capture opens, since the capture is given it to write into.
  self->_offscreen = std::make_unique<OffscreenPicture>();
  std::string error;
  self->_grabber = GstCapture::open(opts, *self->_offscreen, &error);
  if (!self->_grabber) {
    self->cameraOK_ = false;
    if (why) *why = error;
    return nullptr;
  }
  if (why) why->clear();
  self->myvideoBaseAddress = self->_offscreen->pixels.data();
  self->options_ = opts;
  self->havePicture_ = true;
  self->openControlsAndRestore(opts);
  return self;
}

std::unique_ptr<GlimvexVideoInput> GlimvexVideoInput::adopt(OpenedCapture opened, const CameraOptions& opts) {
  if (!opened) return nullptr;
  std::unique_ptr<GlimvexVideoInput> self(new GlimvexVideoInput);
  self->cameraOK_ = true;
  self->options_ = opts;
  // The picture and options_ have to be in place before take, which retargets the capture to the
  // one and opens the controls with the other.
  self->_offscreen = std::move(opened.picture);
  self->myvideoBaseAddress = self->_offscreen->pixels.data();
  self->take(std::move(opened));
  return self;
}

// Returns at once without a capture; getImage gives null until a later poll adopts the finished
// opening.
std::unique_ptr<GlimvexVideoInput> GlimvexVideoInput::openInBackground(const CameraOptions& opts) {
  std::unique_ptr<GlimvexVideoInput> self(new GlimvexVideoInput);
  self->_offscreen = std::make_unique<OffscreenPicture>();
  self->myvideoBaseAddress = self->_offscreen->pixels.data();
  self->options_ = opts;
  self->reopening_ = CameraOpening::begin(opts);
  self->takingOver_ = true;  // a first opening, not a camera coming back
  return self;
}

void GlimvexVideoInput::take(OpenedCapture opened) {
  _grabber = std::move(opened.capture);
  // Into the offscreen picture whose address the frames are made from.
  _grabber->retarget(*_offscreen);
  havePicture_ = true;
  openError_.clear();
  openBusy_ = false;
  lastStatus_ = kGrabOK;
  openControlsAndRestore(options_);
}

// Does nothing after stop or while an opening is already under way. The old capture and its
// controls are dropped before the new opening begins, and the offscreen picture keeps its content.
void GlimvexVideoInput::reopenInBackground(const CameraOptions& opts) {
  if (!_offscreen || reopening_) return;
  _grabber.reset();
  _channel.reset();
  options_ = opts;
  reopening_ = CameraOpening::begin(opts);
}

// Reading clears the flag, so each return of the camera is told once.
bool GlimvexVideoInput::takeCameBack() {
  const bool back = cameBack_;
  cameBack_ = false;
  return back;
}

void GlimvexVideoInput::adoptReopened() {
  if (!reopening_ || !reopening_->finished()) return;
  // reopening_ has to be empty before take runs: take ends in a poll, which enters this method
  // again and must find nothing left to adopt.
  std::unique_ptr<CameraOpening> done = std::move(reopening_);
  const bool takeover = takingOver_;
  takingOver_ = false;
  if (OpenedCapture opened = done->take()) {
    take(std::move(opened));
    if (!takeover) cameBack_ = true;
    return;
  }
  openError_ = done->error();
  openBusy_ = done->busy();
  // Still unusable: a later reopening may bring it back; the failure is
  // reported as the one line of this run of failing polls.
  lastStatus_ = kGrabDeviceError;
  cameraOK_ = false;
  // firstT lets one line through per run of failures; the next good poll sets it to 1 again.
  if (firstT == 1) {
    firstT = 0;
    logLine("error: %d (Camera Disconnected!?)", lastStatus_);
  }
}

void GlimvexVideoInput::openControlsAndRestore(const CameraOptions& opts) {
  const std::string& node = _grabber->devicePath();
  if (opts.openControls)
    _channel = opts.openControls(node);
  else if (!node.empty())
    _channel = openV4l2Controls(node);

  // This poll replaces the status left by an earlier capture, which would otherwise keep
  // needsReopen true. It can also end in a background reopening that clears _grabber and _channel,
  // so node is not used after it and _channel is tested again below.
  taskGrabber();

  GetSettingsPreference(kSettingsKey, mySGVideoSettings);
  if (mySGVideoSettings) {
    if (_channel) restoreCameraSettings(*_channel, *mySGVideoSettings);
    mySGVideoSettings.reset();
  }
}

// A stall alone does not ask for a reopening, as the same capture may deliver pictures again.
bool GlimvexVideoInput::needsReopen() const {
  if (!_offscreen || reopening_) return false;  // stopped for good, or on its way back
  return !_grabber || lastStatus_ == kGrabDeviceError || lastStatus_ == kGrabEndOfStream;
}

bool GlimvexVideoInput::reopen(const CameraOptions& opts, std::string* why) {
  if (!_offscreen) return false;
  // A background opening still pending is given up, so that it cannot later replace the capture
  // opened here.
  reopening_.reset();
  takingOver_ = false;
  // The failed pipeline may still hold the device: let it go first.
  _grabber.reset();
  _channel.reset();
  std::string error;
  // Into the same offscreen picture: its address stays, and until the camera
  // is back it keeps the last picture.
  _grabber = GstCapture::open(opts, *_offscreen, &error);
  if (!_grabber) {
    // On failure _grabber stays null and options_ unchanged, so needsReopen keeps answering true
    // and the caller can try again.
    openBusy_ = GstCapture::lastOpenWasBusy();
    if (why) *why = error;
    return false;
  }
  openBusy_ = false;
  if (why) why->clear();
  options_ = opts;
  havePicture_ = true;
  openControlsAndRestore(opts);
  return true;
}

void GlimvexVideoInput::setCropAspect(int width, int height) {
  if (!_grabber) return;
  _grabber->setCropAspect(width, height);
  // Remembered only when the capture crops, so that a later opening with options_ uses the current
  // shape.
  if (_grabber->crops()) {
    options_.cropWidth = width;
    options_.cropHeight = height;
  }
}

GlimvexVideoInput::~GlimvexVideoInput() {
  // After stop these are empty already; nothing is closed twice.
  reopening_.reset();
  _grabber.reset();
  _channel.reset();
}

void GlimvexVideoInput::taskGrabber() {
  adoptReopened();
  if (!_grabber) return;
  const uint64_t before = _grabber->pictureCount();
  const int32_t status = _grabber->poll();
  if (_grabber->role() == CaptureRole::Receiver && (status == kGrabDeviceError || status == kGrabEndOfStream)) {
    // The copy that owned the camera has ended: take it over (or receive it
    // from whichever copy does), keeping the last picture up meanwhile.
    reopenInBackground(options_);
    // Set after reopenInBackground so that adoptReopened does not report a camera coming back.
    // Returning here leaves lastStatus_ and cameraOK_ as they were and logs nothing, since the
    // handover is not a failure yet.
    takingOver_ = true;
    return;
  }
  // One new picture per poll at most: a paced poll may pass over several.
  if (_grabber->pictureCount() != before) ++pictures_;
  lastStatus_ = status;
  if (status != kGrabOK) {
    cameraOK_ = false;
    if (firstT == 1) {
      firstT = 0;
      logLine("error: %d (Camera Disconnected!?)", status);
    }
  } else {
    cameraOK_ = true;
    firstT = 1;
  }
}

// Every call polls the camera once. Null means stopped or no picture yet; after a failure the last
// picture is still returned, so a frame does not prove that the camera is running.
std::unique_ptr<CameraFrame> GlimvexVideoInput::getImage() {
  taskGrabber();
  if (!_offscreen || !havePicture_) return nullptr;
  auto frame = std::make_unique<CameraFrame>();
  unsigned char* out = frame->bitmapData();
  std::memcpy(out, myvideoBaseAddress, CameraFrame::byteCount);
  // Frames carry colour premultiplied by alpha; pictures from GStreamer are straight.
  for (int i = 0; i < CameraFrame::byteCount; i += 4) {
    // Adding 127 rounds to nearest: 200 at alpha 127 gives 25527 / 255 = 100, where plain division
    // would give 99.
    const unsigned a = out[i + 3];
    if (a == 255) continue;
    for (int k = 0; k < 3; ++k) out[i + k] = static_cast<unsigned char>((out[i + k] * a + 127) / 255);
  }
  return frame;
}

void GlimvexVideoInput::stop() {
  cameraOK_ = false;
  firstT = 1;
  reopening_.reset();
  _grabber.reset();
  _channel.reset();
  // Goes after the captures that write into it. Its absence is what marks the input as stopped for
  // good in needsReopen, reopen and getImage.
  _offscreen.reset();
  myvideoBaseAddress = nullptr;
}

// show must return only when the user is done: the model lives on this stack, and its values are
// saved right after. Without a channel the dialog gets an empty control list.
void GlimvexVideoInput::settings(const std::function<void(CameraSettingsModel&)>& show) {
  if (!_grabber || !show) return;
  NoCameraControls none;
  CameraControls& device = _channel ? *_channel : static_cast<CameraControls&>(none);
  CameraSettingsModel model(device);
  show(model);
  if (!_channel) return;  // nothing that could be restored later
  mySGVideoSettings = std::make_unique<UserData>(encodeCameraSettings(model.settings()));
  SaveSettingsPreference(kSettingsKey, mySGVideoSettings.get());
  mySGVideoSettings.reset();
}

std::unique_ptr<CameraImage> GlimvexVideoInput::getImageWithSize(float width, float height) {
  // Checked before rounding, because lround has no defined result for NaN or infinity.
  if (!std::isfinite(width) || !std::isfinite(height)) return nullptr;
  const long w = std::lround(width), h = std::lround(height);
  if (w < 1 || h < 1 || w > kMaxScaledSide || h > kMaxScaledSide) return nullptr;
  std::unique_ptr<CameraFrame> frame = getImage();
  if (!frame) return nullptr;
  // The pixbuf borrows the frame's bytes without copying them, so frame must stay alive until the
  // scaling is done.
  GdkPixbuf* source = gdk_pixbuf_new_from_data(frame->bitmapData(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               CameraFrame::pixelsWide, CameraFrame::pixelsHigh,
                                               CameraFrame::bytesPerRow, nullptr, nullptr);
  if (!source) return nullptr;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, static_cast<int>(w), static_cast<int>(h),
                                              GDK_INTERP_BILINEAR);
  g_object_unref(source);
  if (!scaled) return nullptr;
  auto image = std::make_unique<CameraImage>();
  image->width = static_cast<int>(w);
  image->height = static_cast<int>(h);
  image->pixels = std::make_unique<unsigned char[]>(static_cast<size_t>(w * h * 4));
  const guchar* src = gdk_pixbuf_read_pixels(scaled);
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  // Copied row by row because the pixbuf may pad its rows, while CameraImage promises exactly
  // width * 4 bytes each.
  for (long row = 0; row < h; ++row)
    std::memcpy(image->pixels.get() + row * image->bytesPerRow(), src + row * stride,
                static_cast<size_t>(image->bytesPerRow()));
  g_object_unref(scaled);
  return image;
}
