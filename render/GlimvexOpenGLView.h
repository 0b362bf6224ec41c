// The swarm's drawing surface. Creating it fixes the world coordinate system
// (winSize, xratio, yratio of the table it is given); every drawRect is one
// frame: projection, the GL setup when `first` asks for one, clear, 15 black
// frames after each setup, then one world frame (every active bug stepped
// and drawn), then present. The bug quad's display list is the view's: it is
// deleted with the view, in the view's context.
//
// The bugs are drawn one display-list call each (the reference), or recorded
// into one batch that is drawn in a few calls with the same pixels
// (render/BatchRenderer.h), or blended on the CPU and shown as one picture
// (render/SoftwareRenderer.h); by default the last where the GL is itself a
// software rasteriser, else the batch.
//
// Its GL context is the surface it is made with, else its view tree's.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gl/opengl_view.h"
#include "render/BatchRenderer.h"
#include "render/SoftwareRenderer.h"
#include "render/SwarmStepper.h"
#include "simulation/BugBatch.h"
#include "simulation/ParameterTable.h"

class BugWorld;

class GlimvexOpenGLView : public glimvex::GLView {
 public:
  // Bugs stepped between two hand-overs to the GL on the batch path: small
  // enough that the rasteriser starts early and the last piece's fill is
  // short, large enough that the driver's cost per piece stays small
  // (measured with bench_render).
  static constexpr int32_t kBugsPerSubmit = 4000;

  // Never null here: without a pixel format the view is still made (and
  // "No OpenGL pixel format" is logged).
  // `surface` (not owned) is its context from the start; the pixel format is
  // matched against it. `table` (not owned) must outlive the view.
  static std::unique_ptr<GlimvexOpenGLView> initWithFrame(glimvex::Rect frame, glimvex::GLSurface* surface,
                                                          glimvex::ParameterTable& table);
  // Deletes the bug quad's list (and the batch's buffers) in its context.
  ~GlimvexOpenGLView() override;

  // The world is kept by the controller; the view only points at it.
  void setScene(BugWorld* world) { scene_ = world; }
  BugWorld* scene() const { return scene_; }

  void updateProjection();
  void setVisuals();
  void drawRect(glimvex::Rect dirtyRect) override;
  bool isOpaque() const override { return true; }
  bool acceptsFirstResponder() const override { return true; }

  // How the bugs reach GL: the whole swarm in one draw, or one display-list
  // call per bug (both give the same pixels), or blended on the CPU (the
  // software tier, within a few steps of those pixels); Auto (the default)
  // picks the software tier where the GL itself rasterises on the CPU.
  void setRenderer(glimvex::Renderer r) {
    renderer_ = r;
    chosen_ = r == glimvex::Renderer::Auto ? glimvex::Renderer::Auto : r;
  }
  glimvex::Renderer renderer() const { return renderer_; }
  // What Auto became at the first drawn frame (renderer() until then).
  glimvex::Renderer chosenRenderer() const { return chosen_; }
  // Auto's choice for a GL_RENDERER string.
  static glimvex::Renderer choose(glimvex::Renderer wanted, const char* glRenderer);
  // The software tier, once it has drawn (for tests and benchmarks).
  glimvex::SoftwareRenderer* softwareRenderer() { return soft_.get(); }
  // The bug quad's half side as built at the last GL setup (0 before it).
  float quadHalfSide() const { return quadHalfSide_; }
  // The batch path's GL tier, once it has drawn (for tests and --fps).
  glimvex::BatchRenderer& batchRenderer() { return batcher_; }
  // Whether the batch path steps the swarm on a thread of its own (once it has drawn).
  bool stepsOnAThread() const { return stepper_ != nullptr; }

 private:
  GlimvexOpenGLView(glimvex::Rect frame, std::unique_ptr<glimvex::PixelFormat> format, glimvex::ParameterTable& table)
      : glimvex::GLView(frame, std::move(format)), table_(table) {}
  void setUpGL();

  glimvex::ParameterTable& table_;
  float quadHalfSide_ = 0;  // of the bug quad as built at the last GL setup
  BugWorld* scene_ = nullptr;
  void startFrame();
  void drawBatched();
  bool drawSoftware();

  glimvex::Renderer renderer_ = glimvex::Renderer::Auto;
  glimvex::Renderer chosen_ = glimvex::Renderer::Auto;
  std::unique_ptr<glimvex::SoftwareRenderer> soft_;  // made at the first software frame
  std::unique_ptr<glimvex::OrderedSteps> steps_;     // the software tier's way of stepping the world
  glimvex::BugBatch batch_;
  glimvex::BatchRenderer batcher_;
  std::unique_ptr<glimvex::SwarmStepper> stepper_;  // made at the first batched frame, where it pays
  bool stepperChosen_ = false;
};
