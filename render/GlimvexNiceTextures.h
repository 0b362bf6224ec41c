// The sprite textures: images turned into GL textures of the OpenGL view's
// context, kept by slot (0..19; the module uses c0, circle and square in 0..2).
//
// The instance's monitor is also the frame lock: once the controller has
// published it as its table's `textures`, FrameLock (simulation/ParameterTable.h)
// takes it around every read and swap of the current camera frame.
//
// The manager owns its textures: they are deleted with it, in the view's
// context, so the view (and its GL surface) must outlive the manager.
#pragma once

#include <GL/gl.h>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/media/image.h"
#include "simulation/ParameterTable.h"

class GlimvexOpenGLView;

class GlimvexNiceTextures : public glimvex::MonitorObject {
 public:
  static constexpr int kSlots = 20;

  // Created but not set up: no arrays yet, so loads are refused.
  GlimvexNiceTextures() = default;
  // Deletes the textures it made, with the view's context current.
  ~GlimvexNiceTextures() override;
  GlimvexNiceTextures(const GlimvexNiceTextures&) = delete;
  GlimvexNiceTextures& operator=(const GlimvexNiceTextures&) = delete;
  // Stores the view (not owned) and sets up at once.
  static std::unique_ptr<GlimvexNiceTextures> initwithView(GlimvexOpenGLView* view);
  // Makes the view's context current and creates both arrays, all 0 / null.
  void initialSetups();
  // Turns image (null allowed) into the texture of slot unit and leaves it
  // bound with GL_TEXTURE_2D enabled. GL errors are printed to standard
  // output and the load goes on.
  void useImageAsTexture(std::shared_ptr<glimvex::Image> image, int32_t unit);

  // The manager published in `table`, or null (none, or another kind).
  static GlimvexNiceTextures* published(const glimvex::ParameterTable& table) {
    return dynamic_cast<GlimvexNiceTextures*>(table.textures);
  }

  // Read directly by slot: multiTexNames->at(textureType) is the sprite to bind.
  std::unique_ptr<std::array<GLuint, kSlots>> multiTexNames;
  std::unique_ptr<std::array<std::shared_ptr<glimvex::Image>, kSlots>> multiTexImages;  // retained
  GlimvexOpenGLView* view = nullptr;

 private:
  void makeContextCurrent() const;
};
