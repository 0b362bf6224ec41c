#include "host/fps_overlay.h"

#include <algorithm>
#include <cstdio>

#include "host/text_picture.h"
#include "platform/gl/gl_readback.h"

namespace glimvex::host {

// With ticks at 0, 0.5, 1.0 and 1.6 s, the last one drops 0, because 0.5 is already 1.1 s old, and
// keeps 0.5, because 1.0 is not. Times must not run backwards, and two events remain however old
// they are.
void RateMeter::tick(double now) {
  times_.push_back(now);
  // Keep a little more than a second, so that the oldest kept event bounds it.
  while (times_.size() > 2 && now - times_[1] > 1.0) times_.erase(times_.begin());
}

double RateMeter::rate(double now) const {
  if (times_.size() < 2) return 0;
  // A source that stopped delivering shows 0 rather than its old rate.
  if (now - times_.back() > 2.0) return 0;
  const double span = times_.back() - times_.front();
  // Counts intervals, not events: 0.5, 1.0 and 1.6 give 2 / 1.1, about 1.8. Events that all share
  // one time have no span and give 0 instead of a division by zero.
  return span > 0 ? static_cast<double>(times_.size() - 1) / span : 0;
}

std::string rateLine(const char* what, double rate) {
  char number[32];
  // 29.97 is shown as "30.0"; a rate of 0, meaning unknown or stopped, becomes dashes.
  if (rate > 0) std::snprintf(number, sizeof number, "%.1f", rate);
  else std::snprintf(number, sizeof number, "--.-");
  return std::string(what) + " " + number + " fps";
}

PresentingSurface::PresentingSurface(GLSurface& inner, Clock clock) : inner_(inner), clock_(std::move(clock)) {}

PresentingSurface::~PresentingSurface() { setLateFrameTap(nullptr); }

void PresentingSurface::setLateFrameTap(LateFrameTap tap) {
  if (!tap && lateTap_) {
    inner_.makeCurrentContext();
    readback_.release();
  }
  lateTap_ = std::move(tap);
}

void PresentingSurface::showNotice(std::vector<std::string> lines, double seconds) {
  notice_ = std::move(lines);
  noticeUntil_ = clock_() + seconds;
  noticePicture_ = {};
}

bool PresentingSurface::noticeShowing() const { return !notice_.empty() && clock_() < noticeUntil_; }

void PresentingSurface::captureNextFrame(Capture capture) { capture_ = std::move(capture); }

void PresentingSurface::setCameraNotice(std::string title, std::string detail) {
  cameraTitle_ = std::move(title);
  cameraDetail_ = cameraTitle_.empty() ? std::string() : std::move(detail);
}

void PresentingSurface::flash() { flashFrom_ = clock_(); }

bool PresentingSurface::flashing() const { return flashFrom_ >= 0 && clock_() - flashFrom_ < kFlashSeconds; }

void PresentingSurface::flushBuffer() {
  const double now = clock_();
  swarm_.tick(now);
  ++frames_;
  const glimvex::Size sz = inner_.size();
  const int w = static_cast<int>(sz.width), h = static_cast<int>(sz.height);
  if ((capture_ || tap_) && w > 0 && h > 0) {
    // The frame as the module drew it, before anything of ours goes on it.
    Capture done = std::move(capture_);
    capture_ = nullptr;
    std::vector<unsigned char> rgba;
    const bool read = readCurrentFramebuffer(w, h, rgba);
    if (read)
      for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;  // as a screen shows it
    if (tap_ && read) tap_(rgba, w, h, now);
    if (done) done(read, rgba, w, h);
  }
  // Also before anything of ours, through a pixel buffer read a frame late.
  if (lateTap_ && w > 0 && h > 0) readback_.readFrame(w, h, lateTap_);
  const int px = textPixelSize(w, h);
  const int margin = std::max(4, px / 3);
  if (!cameraTitle_.empty()) {
    // Laid out again only when it or the window's size changes.
    const std::string key = cameraTitle_ + '\n' + cameraDetail_ + '\n' + std::to_string(w) + 'x' + std::to_string(h);
    if (key != bandKey_) {
      band_ = cameraNoticeBand(cameraTitle_, cameraDetail_, w, h);
      bandKey_ = key;
    }
    drawTextPicture(band_, 0, cameraNoticeTop(h), w, h);
  }
  if (show_) {
    const double camera = cameraRate_ ? cameraRate_(now) : 0;
    const std::vector<std::string> lines = {rateLine("camera", camera), rateLine("swarm", swarm_.rate(now))};
    const std::string key = lines[0] + '\n' + lines[1] + '\n' + std::to_string(w) + 'x' + std::to_string(h);
    if (key != ratesKey_) {  // the figures change a few times a second at most
      ratesPicture_ = noticeBox(lines, px, w - 2 * margin);
      ratesKey_ = key;
    }
    drawTextPicture(ratesPicture_, Corner::BottomLeft, margin, w, h);
  }
  if (!notice_.empty() && now < noticeUntil_) {
    const std::string key = std::to_string(w) + 'x' + std::to_string(h);
    if (noticeKey_ != key || noticePicture_.empty()) {
      noticePicture_ = noticeBox(notice_, px, w - 2 * margin);
      noticeKey_ = key;
    }
    drawTextPicture(noticePicture_, Corner::TopLeft, margin, w, h);
  }
  if (!notice_.empty() && now >= noticeUntil_) notice_.clear();
  if (flashFrom_ >= 0) {
    const double t = now - flashFrom_;
    if (t < kFlashSeconds)
      drawFlash(static_cast<float>(0.8 * (1 - t / kFlashSeconds)), w, h);
    else
      flashFrom_ = -1;
  }
  inner_.flushBuffer();
}

}  // namespace glimvex::host
