/*
 * Builds the surroundings of a module test and drives the view by hand. SetUp fills config_ with
 * the run loop and a camera; create() adds the surface to a copy and remembers the view, which
 * table() then reads. tick() moves the virtual clock that also paces the test pattern, so frames
 * follow test time.
 */
#include "module_fixture.h"

#include <GL/gl.h>

#include <algorithm>

#include "platform/gtk/beep.h"
#include "platform/gl/egl_surface.h"

namespace glimvex::test {

void ModuleTest::SetUp() {
  home_ = std::make_unique<TempConfigHome>();
  std::string error;
  surface_ = createOffscreenSurface(320, 240, &error);
  ASSERT_NE(surface_, nullptr) << error;
  config_.runLoop = &loop_;
  setBeepHandler([this] { ++beeps_; });
  useTestPattern();
  log_ = std::make_unique<LogCapture>();
}

// Goes backwards through SetUp. The beep handler captures this, so it is replaced before the
// fixture goes.
void ModuleTest::TearDown() {
  log_.reset();
  setBeepHandler({});
  surface_.reset();
  home_.reset();
}

std::unique_ptr<GlimvexView> ModuleTest::create(bool isPreview, glimvex::Rect frame) {
  ModuleConfig config = config_;
  config.surface = surface_.get();
  config.preview = isPreview;
  std::unique_ptr<GlimvexView> view = GlimvexView::initWithFrame(frame, config);
  made_ = view.get();
  return view;
}

ParameterTable& ModuleTest::table() const {
  EXPECT_NE(made_, nullptr);
  return glimvex::insides::table(*made_);
}

void ModuleTest::tick(GlimvexView& saver) {
  // Time moves before the frame is made: an interval of 5 s advances the clock by 1 s.
  loop_.advance(std::min(saver.animationTimeInterval(), 1.0));
  saver.animateOneFrame();
  saver.displayIfNeeded();
}

void ModuleTest::useTestPattern() {
  ModuleCamera o;
  o.source = "test";
  o.pacedClock = [this] { return loop_.now(); };
  config_.camera = o;
}

void ModuleTest::useMissingCamera() {
  ModuleCamera o;
  o.source = home_->root() + "/no-such-camera.png";
  o.openTimeoutSeconds = 1.0;
  config_.camera = o;
}

unsigned int ModuleTest::boundTexture() {
  surface_->makeCurrentContext();
  GLint name = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  return static_cast<unsigned int>(name);
}

}  // namespace glimvex::test
