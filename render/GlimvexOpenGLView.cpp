#include "render/GlimvexOpenGLView.h"

#include <GL/gl.h>

#include "platform/core/log.h"
#include "simulation/BugWorld.h"

namespace {
constexpr double kNear = -99000.0;
constexpr double kFar = 99000.0;
}  // namespace

std::unique_ptr<GlimvexOpenGLView> GlimvexOpenGLView::initWithFrame(glimvex::Rect frame, glimvex::GLSurface* surface,
                                                                    glimvex::ParameterTable& table) {
  const glimvex::PixelFormatAttribute attributes[] = {
      glimvex::kPixelFormatAccelerated, glimvex::kPixelFormatDoubleBuffer, glimvex::kPixelFormatNoRecovery,
      glimvex::kPixelFormatColorSize,   32,                      glimvex::kPixelFormatDepthSize,
      0,                      0};
  std::unique_ptr<glimvex::PixelFormat> format = glimvex::PixelFormat::initWithAttributes(attributes, surface);
  if (!format) glimvex::logLine("No OpenGL pixel format");

  // Single precision, in this order: the swarm's sampling depends on the rounding.
  const float w = frame.size.width;
  const float h = frame.size.height;
  table.winSize.height = 480.0f;
  table.winSize.width = (w / h) * 480.0f;
  table.xratio = (1.0f / (table.winSize.width + 1.0f)) * 200.0f;
  table.yratio = 0.3118503f;  // nearest float to 150 / 481

  std::unique_ptr<GlimvexOpenGLView> view(new GlimvexOpenGLView(frame, std::move(format), table));
  if (surface) view->setDrawingSurface(surface);
  return view;
}

GlimvexOpenGLView::~GlimvexOpenGLView() {
  // The list and the batch's buffers live in this view's context.
  glimvex::GLSurface* context = openGLContext();
  if (context) context->makeCurrentContext();
  if (table_.dispListExists == 1) {
    if (context) glDeleteLists(table_.listID, 1);
    table_.dispListExists = 0;
    table_.listID = 0;
  }
}

void GlimvexOpenGLView::updateProjection() {
  const glimvex::Rect b = bounds();
  glViewport(0, 0, static_cast<GLsizei>(b.size.width), static_cast<GLsizei>(b.size.height));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Deep enough for every bug: each is drawn at z = its id (0..39999).
  glOrtho(0.0, static_cast<double>(table_.winSize.width), 0.0, static_cast<double>(table_.winSize.height), kNear,
          kFar);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void GlimvexOpenGLView::setVisuals() {
  glShadeModel(GL_FLAT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glFrontFace(GL_CCW);
  (void)glimvex::enableThreadedDispatch(openGLContext());  // nothing relies on it
}

void GlimvexOpenGLView::setUpGL() {
  glimvex::ParameterTable& t = table_;
  if (t.dispListExists == 1) glDeleteLists(t.listID, 1);
  t.first = 0;
  setVisuals();
  const float h = 11.0f * t.BUG_SIZE;
  quadHalfSide_ = h;
  t.listID = glGenLists(1);
  glNewList(t.listID, GL_COMPILE);
  // One square around the origin; texture row 0 (the sprite's top) on top.
  // The batch draws its quads from the same corner table.
  glBegin(GL_QUADS);
  for (int k = 0; k < 4; ++k) {
    glTexCoord2f(glimvex::kQuadTexS[k], glimvex::kQuadTexT[k]);
    glVertex3f(glimvex::kQuadCornerX[k] * h, glimvex::kQuadCornerY[k] * h, 0);
  }
  glEnd();
  glEndList();
  t.dispListExists = 1;
  glClearColor(0, 0, 0, 1);
  t.initialDelay = 15;
}

glimvex::Renderer GlimvexOpenGLView::choose(glimvex::Renderer wanted, const char* glRenderer) {
  if (wanted != glimvex::Renderer::Auto) return wanted;
  return glimvex::SoftwareRenderer::isSoftwareGL(glRenderer) ? glimvex::Renderer::Software : glimvex::Renderer::Batched;
}

void GlimvexOpenGLView::startFrame() {
  batch_.begin(glimvex::orthoMatrix(0.0, static_cast<double>(table_.winSize.width), 0.0,
                                    static_cast<double>(table_.winSize.height), kNear, kFar),
               quadHalfSide_);
}

void GlimvexOpenGLView::drawBatched() {
  startFrame();
  if (!stepperChosen_) {
    stepperChosen_ = true;
    if (glimvex::SwarmStepper::worthwhile()) stepper_ = std::make_unique<glimvex::SwarmStepper>();
  }
  // Room for every active bug, so that the stepping thread never needs to grow the arrays.
  batcher_.begin(static_cast<size_t>(scene_->activeBugs()));
  if (stepper_) {
    // Stepped there, drawn here as the pieces arrive.
    stepper_->run(
        [this](const glimvex::SwarmStepper::Publish& publish) {
          scene_->drawNow(batch_, kBugsPerSubmit, [&] {
            batcher_.expand(batch_, batch_.size());
            publish(batch_.size());
          });
        },
        [this](size_t quads) { batcher_.submitExpanded(quads); });
  } else {
    scene_->drawNow(batch_, kBugsPerSubmit, [this] { batcher_.submit(batch_); });
  }
  batcher_.end(batch_);
}

bool GlimvexOpenGLView::drawSoftware() {
  if (!soft_) soft_ = std::make_unique<glimvex::SoftwareRenderer>();
  if (!steps_ || &steps_->world() != scene_) steps_ = std::make_unique<glimvex::OrderedSteps>(*scene_);
  startFrame();
  // The pool steps the bugs without taking the frame lock bug by bug: it is
  // held here, on the thread that replaces the frame, for the whole step.
  glimvex::FrameLock lock(table_);
  return soft_->drawStepped(batch_, *steps_);  // false: the GL draws this frame, stepping it itself
}

void GlimvexOpenGLView::drawRect(glimvex::Rect dirtyRect) {
  (void)dirtyRect;
  glimvex::GLSurface* context = openGLContext();
  // The platform has the view's context current while the view draws.
  if (context) context->makeCurrentContext();
  updateProjection();
  if (table_.first == 1) setUpGL();
  if (table_.initialDelay != 0 || !scene_) {
    glClear(GL_COLOR_BUFFER_BIT);
    if (table_.initialDelay != 0) --table_.initialDelay;
  } else {
    if (chosen_ == glimvex::Renderer::Auto) {
      chosen_ = choose(renderer_, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
      glimvex::logInfo("Bugs drawn %s", chosen_ == glimvex::Renderer::Software ? "in software (the GL rasterises on the CPU)"
                                                                                : "by the GL, batched");
    }
    // The software tier's picture covers the window, cleared colour and
    // all: the GL's own clear would only be painted over.
    if (chosen_ != glimvex::Renderer::Software || !drawSoftware()) {
      glClear(GL_COLOR_BUFFER_BIT);
      if (chosen_ == glimvex::Renderer::PerBug) {
        scene_->drawNow();
      } else {
        drawBatched();
      }
    }
  }
  if (context) context->flushBuffer();
}
