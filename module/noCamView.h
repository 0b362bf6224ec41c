// The picture shown instead of the swarm when no camera could be opened: the
// resource "noCam.png", stretched over the whole view (aspect ratio not
// kept), composited source-over at opacity `a` into the tree's GL surface.
#pragma once

#include <memory>

#include "platform/media/image.h"
#include "platform/core/view.h"

class noCamView : public glimvex::View {
 public:
  // Draws into `surface` (not owned), else into its tree's surface.
  explicit noCamView(glimvex::Rect frame, glimvex::GLSurface* surface = nullptr);
  // Never null: making a view cannot fail.
  static std::unique_ptr<noCamView> initWithFrame(glimvex::Rect frame, glimvex::GLSurface* surface = nullptr);

  // Draws the whole picture over the whole view, whatever `dirtyRect` asks,
  // then presents the frame. Without a picture or a GL surface: nothing.
  void drawRect(glimvex::Rect dirtyRect) override;

  // The picture; null when the resource is missing or unreadable.
  const glimvex::Image* picture() const { return noCam.get(); }
  float fraction() const { return a; }

 private:
  std::shared_ptr<glimvex::Image> noCam;
  float a;
};
