/*
 * Turns images into OpenGL textures held in numbered slots and deletes them with the manager.
 * Setup needs the view stored first, then creates the name and image arrays; a load that comes
 * before that is logged and refused. A load keeps the image, draws it into a 32 by 32 bitmap and
 * uploads the pixels. Setup, loading and deletion each make the view's context current first,
 * because GL calls act on whichever context is current.
 */
#include "render/GlimvexNiceTextures.h"

#include <GL/glu.h>

#include <cstdio>
#include <cstring>

#include "platform/core/log.h"
#include "render/GlimvexOpenGLView.h"

namespace {

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Reads one pending error; glGetError clears the flag it returns, so a second call can report
// another.
void checkGLError(const char* file, int line) {
  const GLenum code = glGetError();
  if (code != GL_NO_ERROR) {
    std::printf("GL error at %s:%d: %s\n", baseName(file), line,
                reinterpret_cast<const char*>(gluErrorString(code)));
    std::fflush(stdout);
  }
}

}  // namespace

#define CHECK_GL_ERROR() checkGLError(__FILE__, __LINE__)

std::unique_ptr<GlimvexNiceTextures> GlimvexNiceTextures::initwithView(GlimvexOpenGLView* view) {
  auto manager = std::make_unique<GlimvexNiceTextures>();
  manager->view = view;
  manager->initialSetups();
  return manager;
}

void GlimvexNiceTextures::makeContextCurrent() const {
  if (!view) return;
  if (glimvex::GLSurface* context = view->openGLContext()) context->makeCurrentContext();
}

GlimvexNiceTextures::~GlimvexNiceTextures() {
  if (!multiTexNames) return;
  // With no texture made, the view is not touched at all.
  bool any = false;
  for (GLuint name : *multiTexNames) any = any || name != 0;
  if (!any) return;
  makeContextCurrent();
  glDeleteTextures(kSlots, multiTexNames->data());  // zeros are ignored
}

void GlimvexNiceTextures::initialSetups() {
  makeContextCurrent();
  multiTexNames = std::make_unique<std::array<GLuint, kSlots>>();
  multiTexNames->fill(0);
  multiTexImages = std::make_unique<std::array<std::shared_ptr<glimvex::Image>, kSlots>>();
}

void GlimvexNiceTextures::useImageAsTexture(std::shared_ptr<glimvex::Image> image, int32_t unit) {
  makeContextCurrent();
  if (!multiTexImages) {
    glimvex::logLine("-useImageAsTexture: OpenGL not initialized properly");
    return;
  }
  if (unit < 0 || unit >= kSlots) {
    glimvex::logLine("-useImageAsTexture: no texture slot %d (slots are 0..%d)", unit, kSlots - 1);
    return;
  }
  (*multiTexImages)[unit] = image;

  std::unique_ptr<glimvex::Bitmap> bitmap;
  if (image) {
    image->setScalesWhenResized(true);
    image->setSize(glimvex::Size{32, 32});
    image->lockFocus();
    const glimvex::Size size = image->size();
    bitmap = glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, size.width, size.height));
    image->unlockFocus();
  }
  // Errors left by earlier GL work: up to two.
  CHECK_GL_ERROR();
  CHECK_GL_ERROR();
  if (!image) return;

  glEnable(GL_TEXTURE_2D);
  glGenTextures(1, &(*multiTexNames)[unit]);
  CHECK_GL_ERROR();
  glBindTexture(GL_TEXTURE_2D, (*multiTexNames)[unit]);
  CHECK_GL_ERROR();
  CHECK_GL_ERROR();
  // Rows are read with no padding: 33 RGB pixels take 99 bytes, where GL's default alignment of 4
  // would step 100.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  CHECK_GL_ERROR();
  // GL's default minifying filter needs mipmaps; only level 0 is uploaded, so without this the
  // texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  CHECK_GL_ERROR();

  const int samples = bitmap ? bitmap->samplesPerPixel() : 0;
  // The upload reads interleaved RGB or RGBA bytes, so planar data and other sample counts stop
  // here.
  if (!bitmap || bitmap->isPlanar() || (samples != 3 && samples != 4)) return;
  const bool alpha = samples == 4;
  glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA8 : GL_RGB8, bitmap->pixelsWide(), bitmap->pixelsHigh(), 0,
               alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, bitmap->bitmapData());
  CHECK_GL_ERROR();
}
