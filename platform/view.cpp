/*
 * Keeps both ends of a parent-child link in step and walks the tree to resize, draw and find the
 * surface. superview_ and the parent's subviews_ change together, so a view has one parent at a
 * time; the destructor cuts the links both ways and leaves the children alive without a parent.
 */
#include "platform/view.h"

#include <algorithm>

NSView::~NSView() {
  removeFromSuperview();
  for (NSView* v : subviews_) v->superview_ = nullptr;
}

void NSView::setFrame(NSRect frame) {
  const NSSize old = frame_.size;
  frame_ = frame;
  for (NSView* v : subviews_) {
    const NSRect f = v->frame();
    // Compared with the old size: when 800x600 becomes 1024x768, a child at (0, 0) of 800x600
    // follows and an 800x40 bar stays.
    if (f.origin.x == 0 && f.origin.y == 0 && f.size.width == old.width && f.size.height == old.height)
      v->setFrame(NSRect{{0, 0}, frame.size});
  }
}

void NSView::addSubview(NSView* view) {
  if (!view || view == this) return;
  view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(view);
}

void NSView::removeFromSuperview() {
  if (!superview_) return;
  auto& list = superview_->subviews_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  superview_ = nullptr;
}

void NSView::display() {
  drawRect(bounds());
  needsDisplay_ = false;
  for (NSView* v : subviews_) v->display();
}

bool NSView::anyNeedsDisplay() const {
  if (needsDisplay_) return true;
  return std::any_of(subviews_.begin(), subviews_.end(), [](const NSView* v) { return v->anyNeedsDisplay(); });
}

void NSView::displayIfNeeded() {
  if (anyNeedsDisplay()) display();
}

glimvex::GLSurface* NSView::drawingSurface() const {
  const NSView* v = this;
  while (v->superview_ && !v->surface_) v = v->superview_;
  return v->surface_;
}
