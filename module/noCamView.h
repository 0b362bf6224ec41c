// The picture shown instead of the swarm when no camera could be opened: the
// resource "noCam.png", stretched over the whole view (aspect ratio not
// kept), composited source-over at opacity `a` into the tree's GL surface.
#pragma once

#include <memory>
#include <vector>

#include "platform/view.h"

class noCamView : public NSView {
 public:
  explicit noCamView(NSRect frame);
  // The platform's initialiser: never null here, the view tree cannot fail.
  static std::unique_ptr<noCamView> initWithFrame(NSRect frame);
  ~noCamView() override;

  // Draws the whole picture over the whole view, whatever `dirtyRect` asks,
  // then presents the frame. Without a picture or a surface: nothing.
  void drawRect(NSRect dirtyRect) override;
  bool isOpaque() const override { return true; }

  bool hasPicture() const { return noCam.width > 0; }
  NSSize pictureSize() const { return NSSize{float(noCam.width), float(noCam.height)}; }
  float fraction() const { return a; }

 private:
  // The picture as 8-bit RGBA, top row first.
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
  };
  static Picture loadPicture();

  Picture noCam;
  float a;
  // The texture holding the picture, in the context of `uploadedFor_`.
  unsigned int texture_ = 0;
  glimvex::GLSurface* uploadedFor_ = nullptr;
};
