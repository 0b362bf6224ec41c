#include "module/noCamView.h"

#include <GL/gl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/gl_surface.h"
#include "platform/resources.h"

noCamView::noCamView(NSRect frame) : NSView(frame), noCam(loadPicture()), a(1.0f) {}

std::unique_ptr<noCamView> noCamView::initWithFrame(NSRect frame) { return std::make_unique<noCamView>(frame); }

// The texture dies with its GL context; the surface may already be gone here,
// so there is no context to delete it in.
noCamView::~noCamView() = default;

noCamView::Picture noCamView::loadPicture() {
  Picture p;
  const std::string path = glimvex::pathForResource("noCam", "png");
  if (path.empty()) return p;  // no picture: the view stays blank, silently
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!loaded) return p;
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (!rgba) return p;
  const int w = gdk_pixbuf_get_width(rgba);
  const int h = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* src = gdk_pixbuf_read_pixels(rgba);
  p.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) std::memcpy(&p.rgba[size_t(y) * size_t(w) * 4], src + size_t(y) * size_t(stride), size_t(w) * 4);
  p.width = w;
  p.height = h;
  g_object_unref(rgba);
  return p;
}

void noCamView::drawRect(NSRect) {
  glimvex::GLSurface* surface = drawingSurface();
  if (!surface || !hasPicture()) return;
  if (!surface->makeCurrentContext()) return;

  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  if (uploadedFor_ != surface || !glIsTexture(texture_)) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, noCam.width, noCam.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 noCam.rgba.data());
    uploadedFor_ = surface;
  }

  // Source rectangle: the whole picture; destination: the whole view.
  const NSRect dst = bounds();
  glViewport(0, 0, GLsizei(dst.size.width), GLsizei(dst.size.height));
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, dst.size.width, 0, dst.size.height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // Source-over with the picture's own alpha scaled by the fraction.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, a);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);  // the picture's top row at the view's top edge
  glVertex2f(0, dst.size.height);
  glTexCoord2f(0, 1);
  glVertex2f(0, 0);
  glTexCoord2f(1, 1);
  glVertex2f(dst.size.width, 0);
  glTexCoord2f(1, 0);
  glVertex2f(dst.size.width, dst.size.height);
  glEnd();

  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  surface->flushBuffer();
}
