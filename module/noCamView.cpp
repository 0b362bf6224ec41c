#include "module/noCamView.h"

#include "platform/gl/gl_surface.h"
#include "platform/core/resources.h"

noCamView::noCamView(glimvex::Rect frame, glimvex::GLSurface* surface) : glimvex::View(frame), a(1.0f) {
  if (surface) setDrawingSurface(surface);
  // A missing picture is not reported: the view just stays without one.
  const std::string path = glimvex::pathForResource("noCam", "png");
  if (!path.empty()) noCam = glimvex::Image::initWithContentsOfFile(path);
}

std::unique_ptr<noCamView> noCamView::initWithFrame(glimvex::Rect frame, glimvex::GLSurface* surface) {
  return std::make_unique<noCamView>(frame, surface);
}

void noCamView::drawRect(glimvex::Rect) {
  if (!noCam || !noCam->representation()) return;
  glimvex::GLSurface* surface = drawingSurface();
  if (!surface || !surface->makeCurrentContext()) return;
  // From the whole picture into the whole view.
  const glimvex::Size size = frame().size;
  glimvex::drawImageInRect(*noCam, glimvex::Rect{{0, 0}, size}, size, a);
  surface->flushBuffer();
}
