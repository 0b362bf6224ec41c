#include "platform/core/screensaver_view.h"

#include <cmath>

ScreenSaverView::ScreenSaverView(glimvex::Rect frame, bool isPreview) : glimvex::View(frame), isPreview_(isPreview) {}

ScreenSaverView::~ScreenSaverView() = default;

void ScreenSaverView::startAnimation() { isAnimating_ = true; }

void ScreenSaverView::stopAnimation() { isAnimating_ = false; }

void ScreenSaverView::setAnimationTimeInterval(double seconds) {
  // A host cannot tick at a negative or undefined interval; keep the last one.
  if (std::isfinite(seconds) && seconds > 0) animationTimeInterval_ = seconds;
}
