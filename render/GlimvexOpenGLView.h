// The swarm's drawing surface. Creating it fixes the world coordinate system
// (winSize, xratio, yratio); every drawRect is one frame: projection, the GL
// setup when `first` asks for one, clear, 15 black frames after each setup,
// then one world frame (every active bug stepped and drawn), then present.
//
// Its GL context is the surface of its view tree, else the process default
// surface (see platform/gl_surface.h): a host installs one with
// glimvex::setDefaultGLSurface before it creates the module.
#pragma once

#include <memory>

#include "platform/opengl_view.h"

class BugWorld;

class GlimvexOpenGLView : public NSOpenGLView {
 public:
  // Never null here: without a pixel format the view is still made (and
  // "No OpenGL pixel format" is logged).
  static std::unique_ptr<GlimvexOpenGLView> initWithFrame(NSRect frame);

  // The world is kept by the controller; the view only points at it.
  void setScene(BugWorld* world) { scene_ = world; }
  BugWorld* scene() const { return scene_; }

  void updateProjection();
  void setVisuals();
  void drawRect(NSRect dirtyRect) override;
  bool isOpaque() const override { return true; }
  bool acceptsFirstResponder() const override { return true; }

 private:
  GlimvexOpenGLView(NSRect frame, std::unique_ptr<NSOpenGLPixelFormat> format)
      : NSOpenGLView(frame, std::move(format)) {}
  void setUpGL();

  BugWorld* scene_ = nullptr;
};
