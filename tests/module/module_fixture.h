// What every module test starts from: a private settings
// folder, a module configuration with an offscreen GL surface, virtual time
// and a paced test-pattern camera, a log and bell recorder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "module/GlimvexView.h"
#include "module/view_insides.h"
// The module's insides, which its tests look at.
#include "module/GlimvexControler.h"
#include "module/noCamView.h"
#include "platform/media/image.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "platform/gl/gl_surface.h"
#include "platform/core/run_loop.h"
#include "simulation/ParameterTable.h"
#include "support.h"

namespace glimvex::test {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host's sequence, one piece at a time: the module view made with
  // config_ (surface_, loop_ and the camera chosen below).
  std::unique_ptr<GlimvexView> create(bool isPreview = false, glimvex::Rect frame = glimvex::makeRect(0, 0, 320, 240));
  // One host tick: time moves on by the view's interval (capped at 1 s, so a
  // no-camera tick stays short), then tick and draw.
  void tick(GlimvexView& saver);

  // Camera sources.
  void useTestPattern();
  void useMissingCamera();

  // The texture bound to GL_TEXTURE_2D in the surface's context.
  unsigned int boundTexture();
  // The parameter table of the view made last by create() (which must still exist).
  ParameterTable& table() const;

  std::unique_ptr<GLSurface> surface_;
  VirtualRunLoop loop_;
  ModuleConfig config_;
  std::unique_ptr<TempConfigHome> home_;
  std::unique_ptr<LogCapture> log_;
  int beeps_ = 0;
  GlimvexView* made_ = nullptr;
};

}  // namespace glimvex::test
