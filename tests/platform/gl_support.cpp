/*
 * Prepares a shared offscreen GL surface for drawing tests and turns what they draw into pictures
 * that can be counted and compared. SetUp makes the surface current and resets GL state, the test
 * draws, and readBack copies the pixels out for the Picture functions. The surface is made at
 * first use and kept for the process, so state left by one test would otherwise reach the next.
 */
#include "gl_support.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

#include "platform/gl/egl_surface.h"
#include "platform/core/log.h"

namespace platformtest {

bool Picture::allBlack() const { return litPixels() == 0; }

int Picture::litPixels() const {
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) n += brightness(x, y) > 0 ? 1 : 0;
  return n;
}

long Picture::channelSum(int c, int half) const {
  long sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = half == 0 ? 0 : width / 2; x < (half == 0 ? width / 2 : width); ++x) sum += at(x, y)[c];
  return sum;
}

Picture readBack(glimvex::GLSurface& surface) {
  Picture p;
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return a
  // picture.
  EXPECT_TRUE(surface.readPixels(p.rgba, p.width, p.height));
  return p;
}

int differingPixels(const Picture& a, const Picture& b) {
  int n = 0;
  // Adding 4 to i avoids subtracting from an unsigned size, which would wrap around for an empty
  // picture.
  for (size_t i = 0; i + 4 <= a.rgba.size() && i + 4 <= b.rgba.size(); i += 4)
    n += std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0 ? 1 : 0;
  return n;
}

std::shared_ptr<glimvex::Image> makeImage(int w, int h, int samples, bool planar,
                                          const std::function<std::array<unsigned char, 4>(int, int)>& fill) {
  glimvex::Bitmap rep(w, h, samples, planar);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto v = fill(x, y);
      // fill yields four values, so samples must not exceed 4.
      for (int s = 0; s < samples; ++s) rep.setSample(x, y, s, v[static_cast<size_t>(s)]);
    }
  return std::make_shared<glimvex::Image>(std::move(rep));
}

LogCapture::LogCapture() {
  // The observer holds `this`, so the destructor has to remove it before the object is gone.
  glimvex::setLogObserver([this](const std::string& line) { lines.push_back(line); });
}
LogCapture::~LogCapture() { glimvex::setLogObserver({}); }

glimvex::GLSurface& OffscreenTest::surface() {
  static std::unique_ptr<glimvex::GLSurface> s = [] {
    std::string error;
    auto made = glimvex::createOffscreenSurface(kWidth, kHeight, &error);
    if (!made) {
      ADD_FAILURE() << error;
      // There is no surface to return a reference to, so the whole run ends here.
      std::abort();
    }
    return made;
  }();
  return *s;
}

void OffscreenTest::SetUp() {
  ASSERT_TRUE(surface().makeCurrentContext());
  // Each call takes one recorded error, hence the loop. It clears what earlier tests left, and
  // needs the context made current above.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace platformtest
