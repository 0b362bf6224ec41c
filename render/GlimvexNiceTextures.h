// The sprite textures: images turned into GL textures of the OpenGL view's
// context, kept by slot (0..19; the module uses c0, circle and square in 0..2).
//
// The instance's monitor is also the frame lock: once the controller has
// published it in the global `textures`, FrameLock (simulation/globals.h)
// takes it around every read and swap of the current camera frame.
#pragma once

#include <GL/gl.h>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/image.h"
#include "simulation/globals.h"

class GlimvexOpenGLView;

class GlimvexNiceTextures : public MonitorObject {
 public:
  static constexpr int kSlots = 20;

  // Created but not set up: no arrays yet, so loads are refused.
  GlimvexNiceTextures() = default;
  // Stores the view (not owned) and sets up at once.
  static std::unique_ptr<GlimvexNiceTextures> initwithView(GlimvexOpenGLView* view);
  // Makes the view's context current and creates both arrays, all 0 / null.
  void initialSetups();
  // Turns image (null allowed) into the texture of slot unit and leaves it
  // bound with GL_TEXTURE_2D enabled. GL errors are printed to standard
  // output and the load goes on.
  void useImageAsTexture(std::shared_ptr<glimvex::Image> image, int32_t unit);

  // The published manager, or null (textures holds none, or another kind).
  static GlimvexNiceTextures* published() { return dynamic_cast<GlimvexNiceTextures*>(textures); }

  // Read directly by slot: multiTexNames->at(textureType) is the sprite to bind.
  std::unique_ptr<std::array<GLuint, kSlots>> multiTexNames;
  std::unique_ptr<std::array<std::shared_ptr<glimvex::Image>, kSlots>> multiTexImages;  // retained
  GlimvexOpenGLView* view = nullptr;

 private:
  void makeContextCurrent() const;
};
