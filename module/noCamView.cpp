#include "module/noCamView.h"

#include "platform/gl_surface.h"
#include "platform/resources.h"

noCamView::noCamView(NSRect frame, glimvex::GLSurface* surface) : NSView(frame), a(1.0f) {
  if (surface) setDrawingSurface(surface);
  // A missing picture is not reported: the view just stays without one.
  const std::string path = glimvex::pathForResource("noCam", "png");
  if (!path.empty()) noCam = NSImage::initWithContentsOfFile(path);
}

std::unique_ptr<noCamView> noCamView::initWithFrame(NSRect frame, glimvex::GLSurface* surface) {
  return std::make_unique<noCamView>(frame, surface);
}

void noCamView::drawRect(NSRect) {
  if (!noCam || !noCam->representation()) return;
  glimvex::GLSurface* surface = drawingSurface();
  if (!surface || !surface->makeCurrentContext()) return;
  // From the whole picture into the whole view.
  const NSSize size = frame().size;
  glimvex::drawImageInRect(*noCam, NSRect{{0, 0}, size}, size, a);
  surface->flushBuffer();
}
