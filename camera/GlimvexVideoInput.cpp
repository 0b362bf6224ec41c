#include "camera/GlimvexVideoInput.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstring>

#include "camera/CameraSettings.h"
#include "camera/CameraSettingsModel.h"
#include "camera/SettingsPreference.h"
#include "platform/log.h"

namespace glimvex {
namespace {

constexpr const char* kSettingsKey = "Glimvex";
constexpr int kMaxScaledSide = 4096;

}  // namespace

}  // namespace glimvex

using namespace glimvex;

std::unique_ptr<GlimvexVideoInput> GlimvexVideoInput::init(const CameraOptions& opts, std::string* why) {
  std::unique_ptr<GlimvexVideoInput> self(new GlimvexVideoInput);
  self->cameraOK_ = true;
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
  self->openControlsAndRestore(opts);
  return self;
}

void GlimvexVideoInput::openControlsAndRestore(const CameraOptions& opts) {
  const std::string& node = _grabber->devicePath();
  if (opts.openControls)
    _channel = opts.openControls(node);
  else if (!node.empty())
    _channel = openV4l2Controls(node);

  taskGrabber();

  GetSettingsPreference(kSettingsKey, mySGVideoSettings);
  if (mySGVideoSettings) {
    if (_channel) restoreCameraSettings(*_channel, *mySGVideoSettings);
    mySGVideoSettings.reset();
  }
}

bool GlimvexVideoInput::needsReopen() const {
  if (!_offscreen) return false;  // stopped for good
  return !_grabber || lastStatus_ == kGrabDeviceError || lastStatus_ == kGrabEndOfStream;
}

bool GlimvexVideoInput::reopen(const CameraOptions& opts, std::string* why) {
  if (!_offscreen) return false;
  // The failed pipeline may still hold the device: let it go first.
  _grabber.reset();
  _channel.reset();
  std::string error;
  // Into the same offscreen picture: its address stays, and until the camera
  // is back it keeps the last picture.
  _grabber = GstCapture::open(opts, *_offscreen, &error);
  if (!_grabber) {
    if (why) *why = error;
    return false;
  }
  if (why) why->clear();
  openControlsAndRestore(opts);
  return true;
}

void GlimvexVideoInput::setCropAspect(int width, int height) {
  if (_grabber) _grabber->setCropAspect(width, height);
}

GlimvexVideoInput::~GlimvexVideoInput() {
  // After stop these are empty already; nothing is closed twice.
  _grabber.reset();
  _channel.reset();
}

void GlimvexVideoInput::taskGrabber() {
  if (!_grabber) return;
  const uint64_t before = _grabber->pictureCount();
  const int32_t status = _grabber->poll();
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

std::unique_ptr<CameraFrame> GlimvexVideoInput::getImage() {
  taskGrabber();
  if (!_offscreen) return nullptr;
  auto frame = std::make_unique<CameraFrame>();
  unsigned char* out = frame->bitmapData();
  std::memcpy(out, myvideoBaseAddress, CameraFrame::byteCount);
  // Frames carry colour premultiplied by alpha; pictures from GStreamer are straight.
  for (int i = 0; i < CameraFrame::byteCount; i += 4) {
    const unsigned a = out[i + 3];
    if (a == 255) continue;
    for (int k = 0; k < 3; ++k) out[i + k] = static_cast<unsigned char>((out[i + k] * a + 127) / 255);
  }
  return frame;
}

void GlimvexVideoInput::stop() {
  cameraOK_ = false;
  firstT = 1;
  _grabber.reset();
  _channel.reset();
  _offscreen.reset();
  myvideoBaseAddress = nullptr;
}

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
  if (!std::isfinite(width) || !std::isfinite(height)) return nullptr;
  const long w = std::lround(width), h = std::lround(height);
  if (w < 1 || h < 1 || w > kMaxScaledSide || h > kMaxScaledSide) return nullptr;
  std::unique_ptr<CameraFrame> frame = getImage();
  if (!frame) return nullptr;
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
  for (long row = 0; row < h; ++row)
    std::memcpy(image->pixels.get() + row * image->bytesPerRow(), src + row * stride,
                static_cast<size_t>(image->bytesPerRow()));
  g_object_unref(scaled);
  return image;
}
