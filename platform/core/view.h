// A tiny view tree, all the module's views need.
// A view has a frame, subviews (not owned: their owners keep them), a
// needs-display flag, and draws itself in drawRect. All views of one tree draw
// into the GL surface that the host attached to the root.
#pragma once

#include <vector>

#include "platform/core/geometry.h"

namespace glimvex {

class GLSurface;

class View {
 public:
  explicit View(Rect frame) : frame_(frame) {}
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  // Origin (0, 0), the frame's size.
  Rect bounds() const { return Rect{{0, 0}, frame_.size}; }
  // Resizes this view; subviews that fill it follow (autoresizing).
  virtual void setFrame(Rect frame);

  void addSubview(View* view);  // non-owning
  void removeFromSuperview();
  const std::vector<View*>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }

  void setNeedsDisplay(bool flag) { needsDisplay_ = flag; }
  bool needsDisplay() const { return needsDisplay_; }

  // Draws this view, then its subviews, and clears needs-display on all of them.
  void display();
  // display() when this view or any subview needs display.
  void displayIfNeeded();

  virtual void drawRect(Rect dirtyRect) { (void)dirtyRect; }
  virtual bool isOpaque() const { return false; }
  virtual bool acceptsFirstResponder() const { return false; }

  // The surface the tree draws into: the root's, set by the host; may be null.
  GLSurface* drawingSurface() const;
  void setDrawingSurface(GLSurface* surface) { surface_ = surface; }

 private:
  bool anyNeedsDisplay() const;

  Rect frame_;
  View* superview_ = nullptr;
  std::vector<View*> subviews_;
  bool needsDisplay_ = false;
  GLSurface* surface_ = nullptr;
};

}  // namespace glimvex
