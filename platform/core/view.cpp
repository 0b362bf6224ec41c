/*
 * Keeps the two ends of each parent and child link in step and walks the tree by recursion for
 * resizing, drawing and the needs-display test.
 */
#include "platform/core/view.h"

#include <algorithm>

namespace glimvex {

View::~View() {
  removeFromSuperview();
  for (View* v : subviews_) v->superview_ = nullptr;
}

void View::setFrame(Rect frame) {
  const Size old = frame_.size;
  frame_ = frame;
  // Compared with the old size: in a parent going from 640x480 to 800x600, a subview at 0,0 of
  // 640x480 follows, while one of 100x100 keeps its frame.
  for (View* v : subviews_) {
    const Rect f = v->frame();
    if (f.origin.x == 0 && f.origin.y == 0 && f.size.width == old.width && f.size.height == old.height)
      v->setFrame(Rect{{0, 0}, frame.size});
  }
}

void View::addSubview(View* view) {
  if (!view || view == this) return;
  // Leaving the old parent first keeps a view in one list at most.
  view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(view);
}

void View::removeFromSuperview() {
  if (!superview_) return;
  auto& list = superview_->subviews_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  superview_ = nullptr;
}

void View::display() {
  drawRect(bounds());
  needsDisplay_ = false;
  for (View* v : subviews_) v->display();
}

bool View::anyNeedsDisplay() const {
  if (needsDisplay_) return true;
  return std::any_of(subviews_.begin(), subviews_.end(), [](const View* v) { return v->anyNeedsDisplay(); });
}

void View::displayIfNeeded() {
  if (anyNeedsDisplay()) display();
}

GLSurface* View::drawingSurface() const {
  const View* v = this;
  while (v->superview_ && !v->surface_) v = v->superview_;
  return v->surface_;
}

}  // namespace glimvex
