// A tiny view tree: what the module's views need of the platform's views.
// A view has a frame, subviews (not owned: their owners keep them), a
// needs-display flag, and draws itself in drawRect. All views of one tree draw
// into the GL surface that the host attached to the root.
#pragma once

#include <vector>

#include "platform/geometry.h"

namespace glimvex {
class GLSurface;
}

class NSView {
 public:
  explicit NSView(NSRect frame) : frame_(frame) {}
  virtual ~NSView();
  NSView(const NSView&) = delete;
  NSView& operator=(const NSView&) = delete;

  NSRect frame() const { return frame_; }
  // Origin (0, 0), the frame's size.
  NSRect bounds() const { return NSRect{{0, 0}, frame_.size}; }
  // Resizes this view; subviews that fill it follow (autoresizing).
  virtual void setFrame(NSRect frame);

  void addSubview(NSView* view);  // non-owning
  void removeFromSuperview();
  const std::vector<NSView*>& subviews() const { return subviews_; }
  NSView* superview() const { return superview_; }

  void setNeedsDisplay(bool flag) { needsDisplay_ = flag; }
  bool needsDisplay() const { return needsDisplay_; }

  // Draws this view, then its subviews, and clears needs-display on all of them.
  void display();
  // display() when this view or any subview needs display.
  void displayIfNeeded();

  virtual void drawRect(NSRect dirtyRect) { (void)dirtyRect; }
  virtual bool isOpaque() const { return false; }
  virtual bool acceptsFirstResponder() const { return false; }

  // The surface the tree draws into: the root's, set by the host; may be null.
  glimvex::GLSurface* drawingSurface() const;
  void setDrawingSurface(glimvex::GLSurface* surface) { surface_ = surface; }

 private:
  bool anyNeedsDisplay() const;

  NSRect frame_;
  NSView* superview_ = nullptr;
  std::vector<NSView*> subviews_;
  bool needsDisplay_ = false;
  glimvex::GLSurface* surface_ = nullptr;
};
