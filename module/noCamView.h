// The picture shown instead of the swarm when no camera could be opened: the
// resource "noCam.png", stretched over the whole view (aspect ratio not
// kept), composited source-over at opacity `a` into the tree's GL surface.
#pragma once

#include <memory>

#include "platform/image.h"
#include "platform/view.h"

class noCamView : public NSView {
 public:
  // Draws into `surface` (not owned), else into its tree's surface.
  explicit noCamView(NSRect frame, glimvex::GLSurface* surface = nullptr);
  // The platform's initialiser: never null here, the view tree cannot fail.
  static std::unique_ptr<noCamView> initWithFrame(NSRect frame, glimvex::GLSurface* surface = nullptr);

  // Draws the whole picture over the whole view, whatever `dirtyRect` asks,
  // then presents the frame. Without a picture or a GL surface: nothing.
  void drawRect(NSRect dirtyRect) override;

  // The picture; null when the resource is missing or unreadable.
  const NSImage* picture() const { return noCam.get(); }
  float fraction() const { return a; }

 private:
  std::shared_ptr<NSImage> noCam;
  float a;
};
