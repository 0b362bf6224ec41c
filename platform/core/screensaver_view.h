// The screen-saver view base class: what a saver module derives from and what
// the host drives. The host creates the view with a frame and a preview
// flag, calls startAnimation, then animateOneFrame (followed by drawing the
// tree with displayIfNeeded) every animationTimeInterval seconds while
// animating, presents configureSheet when the user asks for the settings,
// and calls stopAnimation.
#pragma once

#include "platform/core/view.h"

typedef struct _GtkWindow GtkWindow;

class ScreenSaverView : public glimvex::View {
 public:
  ScreenSaverView(glimvex::Rect frame, bool isPreview);
  ~ScreenSaverView() override;

  bool isPreview() const { return isPreview_; }
  bool isAnimating() const { return isAnimating_; }

  virtual void startAnimation();
  virtual void stopAnimation();
  // One tick; the base does nothing.
  virtual void animateOneFrame() {}

  // Seconds between two ticks, as asked for by the module (1/30 s until then).
  void setAnimationTimeInterval(double seconds);
  double animationTimeInterval() const { return animationTimeInterval_; }

  virtual bool hasConfigureSheet() const { return false; }
  // The sheet's window, or null; the view keeps it.
  virtual GtkWindow* configureSheet() { return nullptr; }

 private:
  bool isPreview_;
  bool isAnimating_ = false;
  double animationTimeInterval_ = 1.0 / 30.0;
};
