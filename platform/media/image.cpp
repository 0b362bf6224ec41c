/*
 * Decodes pictures into tightly packed bitmaps, redraws them at a chosen size in memory, and
 * paints them with OpenGL. lockFocus renders an image into its own focus bitmap and pushes the
 * image on a stack shared by the process; initWithFocusedViewRect copies from the top of that
 * stack, so it has to run before the matching unlockFocus. drawImageInRect takes no part in this:
 * it uploads the decoded pixels as a temporary texture and needs a current GL context.
 */
#include "platform/media/image.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/log.h"
#include "platform/media/pixbuf_util.h"

namespace glimvex {

namespace {

// The images that have focus, innermost last.
std::vector<Image*>& focusStack() {
  // The stack holds plain pointers and keeps no image alive, so an image must be unfocused before
  // it is destroyed.
  static std::vector<Image*> stack;
  return stack;
}

int pixelCount(float points) {
  if (!(points > 0)) return 0;  // also NaN
  // The cap comes before the rounding, so even infinity fits an int. 31.5 becomes 32.
  return static_cast<int>(std::lround(std::min(points, 65536.0f)));
}

}  // namespace

Bitmap::Bitmap(int pixelsWide, int pixelsHigh, int samplesPerPixel, bool planar)
    : Bitmap(pixelsWide, pixelsHigh, samplesPerPixel, planar, {}) {}

Bitmap::Bitmap(int pixelsWide, int pixelsHigh, int samplesPerPixel, bool planar,
                                   std::vector<unsigned char> data)
    : wide_(std::max(0, pixelsWide)),
      high_(std::max(0, pixelsHigh)),
      samples_(std::clamp(samplesPerPixel, 1, 4)),
      planar_(planar),
      data_(std::move(data)) {
  // Missing samples become 0 and surplus ones are cut, so the data always matches the clamped
  // dimensions that offset computes with.
  data_.resize(static_cast<size_t>(wide_) * static_cast<size_t>(high_) * static_cast<size_t>(samples_));
}

// Does no range check; callers keep x, y and s inside the bitmap. In a 4 x 2 RGB bitmap, sample 2
// of pixel (1, 1) is at (1 * 4 + 1) * 3 + 2 = 17 when chunky, and at 2 * 8 + 4 + 1 = 21 when
// planar.
size_t Bitmap::offset(int x, int y, int s) const {
  const size_t w = static_cast<size_t>(wide_), h = static_cast<size_t>(high_);
  if (planar_) return static_cast<size_t>(s) * w * h + static_cast<size_t>(y) * w + static_cast<size_t>(x);
  return (static_cast<size_t>(y) * w + static_cast<size_t>(x)) * static_cast<size_t>(samples_) +
         static_cast<size_t>(s);
}

unsigned char Bitmap::sample(int x, int y, int s) const { return data_[offset(x, y, s)]; }
void Bitmap::setSample(int x, int y, int s, unsigned char value) { data_[offset(x, y, s)] = value; }

std::unique_ptr<Bitmap> Bitmap::initWithFocusedViewRect(Rect rect) {
  if (focusStack().empty()) return nullptr;
  const Bitmap& focus = *focusStack().back()->focus_;
  const int x0 = static_cast<int>(std::floor(rect.origin.x));
  const int y0 = static_cast<int>(std::floor(rect.origin.y));
  auto out = std::make_unique<Bitmap>(pixelCount(rect.size.width), pixelCount(rect.size.height),
                                                focus.samplesPerPixel(), focus.isPlanar());
  for (int r = 0; r < out->pixelsHigh(); ++r) {
    // rect counts up from the bottom, bitmaps down from the top.
    const int fy = focus.pixelsHigh() - 1 - (y0 + out->pixelsHigh() - 1 - r);
    // Rows and columns outside the focus keep the zeros the new bitmap started with. With a focus
    // 32 high and a rect at y 4, 8 high, row 0 reads focus row 31 - 11 = 20 and row 7 reads row
    // 27.
    if (fy < 0 || fy >= focus.pixelsHigh()) continue;
    for (int c = 0; c < out->pixelsWide(); ++c) {
      const int fx = x0 + c;
      if (fx < 0 || fx >= focus.pixelsWide()) continue;
      for (int s = 0; s < focus.samplesPerPixel(); ++s) out->setSample(c, r, s, focus.sample(fx, fy, s));
    }
  }
  return out;
}

// size_ is read from representation_, not from the parameter, which has been moved from by then.
// This relies on representation_ being declared before size_ in the class.
Image::Image(Bitmap representation)
    : representation_(std::make_unique<Bitmap>(std::move(representation))),
      size_{static_cast<float>(representation_->pixelsWide()), static_cast<float>(representation_->pixelsHigh())} {}

std::shared_ptr<Image> Image::initWithContentsOfFile(const std::string& path) {
  if (path.empty()) {
    logLine("Cannot load an image: no file given");
    return nullptr;
  }
  std::string why;
  pixbuf::PixbufPtr pixbuf = pixbuf::loadPicture(path, pixbuf::kSpritePictureLimit, &why);
  if (!pixbuf) {
    logLine("Cannot load image %s: %s", path.c_str(), why.c_str());
    return nullptr;
  }
  const int w = gdk_pixbuf_get_width(pixbuf.get());
  const int h = gdk_pixbuf_get_height(pixbuf.get());
  const int n = gdk_pixbuf_get_n_channels(pixbuf.get());
  if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
      (n != 3 && n != 4)) {
    logLine("Cannot load image %s: unsupported pixel layout", path.c_str());
    return nullptr;
  }
  // gdk-pixbuf may pad its rows; bitmaps do not.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<unsigned char> data(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(n));
  // Only the used bytes of a row are copied. A picture 5 pixels wide in RGB has 15 of them where
  // its stride may be 16, and gdk-pixbuf does not promise padding after the last row.
  const size_t row = static_cast<size_t>(w) * static_cast<size_t>(n);
  for (int y = 0; y < h; ++y)
    std::memcpy(data.data() + static_cast<size_t>(y) * row, pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), row);
  return std::make_shared<Image>(Bitmap(w, h, n, false, std::move(data)));
}

Bitmap Image::scaledRepresentation(int width, int height) const {
  const Bitmap& src = *representation_;
  Bitmap out(width, height, src.samplesPerPixel(), src.isPlanar());
  // An empty source or target returns here, which also keeps the divisions by width and height
  // below from meeting a zero.
  if (out.byteCount() == 0 || src.byteCount() == 0) return out;
  const int n = src.samplesPerPixel();
  if (!src.isPlanar() && (n == 3 || n == 4)) {
    // gdk-pixbuf weighs colours by their alpha, so transparent pixels leave
    // no dark fringe around a shrunk sprite.
    pixbuf::PixbufPtr wrapped(gdk_pixbuf_new_from_data(src.bitmapData(), GDK_COLORSPACE_RGB, n == 4, 8,
                                                                src.pixelsWide(), src.pixelsHigh(), src.bytesPerRow(),
                                                                nullptr, nullptr));
    // wrapped only borrows the pixels of src, while the scaled result owns its own. If either step
    // gives null, the nearest-pixel loop below does the work instead.
    pixbuf::PixbufPtr scaled(
        wrapped ? gdk_pixbuf_scale_simple(wrapped.get(), width, height, GDK_INTERP_HYPER) : nullptr);
    if (scaled) {
      const int stride = gdk_pixbuf_get_rowstride(scaled.get());
      const guchar* pixels = gdk_pixbuf_read_pixels(scaled.get());
      for (int y = 0; y < height; ++y)
        std::memcpy(out.bitmapData() + static_cast<size_t>(y) * static_cast<size_t>(out.bytesPerRow()),
                    pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), static_cast<size_t>(out.bytesPerRow()));
      return out;
    }
  }
  // Other layouts (grey, planar): nearest pixel centre.
  for (int y = 0; y < height; ++y) {
    // The half addresses the middle of the target pixel: shrinking 4 rows to 2 takes rows 1 and 3.
    // The min keeps the index on the last row at most.
    const int sy = std::min(src.pixelsHigh() - 1, static_cast<int>((y + 0.5) * src.pixelsHigh() / height));
    for (int x = 0; x < width; ++x) {
      const int sx = std::min(src.pixelsWide() - 1, static_cast<int>((x + 0.5) * src.pixelsWide() / width));
      for (int s = 0; s < n; ++s) out.setSample(x, y, s, src.sample(sx, sy, s));
    }
  }
  return out;
}

// Renders the whole focus bitmap before pushing the image, so an image on the stack has one to
// capture from. Focusing an image again while it has focus renders it anew, and both entries then
// share the new bitmap.
void Image::lockFocus() {
  const int w = pixelCount(size_.width), h = pixelCount(size_.height);
  if (!representation_) {
    focus_ = std::make_unique<Bitmap>(w, h, 4, false);
  } else if (scalesWhenResized_) {
    focus_ = std::make_unique<Bitmap>(scaledRepresentation(w, h));
  } else {
    const Bitmap& src = *representation_;
    focus_ = std::make_unique<Bitmap>(w, h, src.samplesPerPixel(), src.isPlanar());
    // Own pixel size, bottom left corners together.
    for (int y = 0; y < src.pixelsHigh(); ++y) {
      // Rows count from the top, so lining up the bottoms shifts them by the height difference. A
      // picture 20 high in a focus of 32 starts at row 12; one 40 high starts at -8 and loses its
      // top 8 rows.
      const int fy = h - src.pixelsHigh() + y;
      if (fy < 0 || fy >= h) continue;
      for (int x = 0; x < std::min(w, src.pixelsWide()); ++x)
        for (int s = 0; s < src.samplesPerPixel(); ++s) focus_->setSample(x, fy, s, src.sample(x, y, s));
    }
  }
  focusStack().push_back(this);
}

// Removes the innermost entry of this image, even if another image was focused later; without an
// entry it does nothing.
void Image::unlockFocus() {
  auto& stack = focusStack();
  auto it = std::find(stack.rbegin(), stack.rend(), this);
  if (it == stack.rend()) return;
  // A reverse iterator's base is one element further on, so it is advanced first to make erase hit
  // the entry that was found.
  stack.erase(std::next(it).base());
  // An outer lockFocus of the same image may still need the bitmap, so it goes only with the last
  // entry.
  if (std::find(stack.begin(), stack.end(), this) == stack.end()) focus_.reset();
}

void drawImageInRect(const Image& image, Rect rect, Size canvasSize, float fraction) {
  const Bitmap* rep = image.representation();
  // The negated comparisons also turn away NaN sizes.
  if (!rep || rep->byteCount() == 0 || !(canvasSize.width > 0) || !(canvasSize.height > 0)) return;
  // Any layout becomes RGBA for the upload.
  const int w = rep->pixelsWide(), h = rep->pixelsHigh(), n = rep->samplesPerPixel();
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* px = rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
      const bool grey = n <= 2;
      px[0] = rep->sample(x, y, 0);
      px[1] = grey ? px[0] : rep->sample(x, y, 1);
      px[2] = grey ? px[0] : rep->sample(x, y, 2);
      // Grey with alpha keeps its alpha in sample 1, RGBA in sample 3; layouts without alpha
      // become opaque.
      px[3] = n == 2 ? rep->sample(x, y, 1) : n >= 4 ? rep->sample(x, y, 3) : 255;
    }
  }
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  // The attribute stack covers neither pixel-store settings, which are client state, nor the
  // matrices, so each is saved separately.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // One unit is one canvas point with the origin at the bottom left, so rect can be used as vertex
  // coordinates unchanged.
  glOrtho(0, canvasSize.width, 0, canvasSize.height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glViewport(0, 0, static_cast<GLsizei>(canvasSize.width), static_cast<GLsizei>(canvasSize.height));

  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A row length left by the caller would make GL step through rgba wrongly; 0 means rows of w
  // pixels.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The default minifying filter expects mipmaps, and without them the texture would count as
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // With repeating, linear filtering would blend the opposite edge into the picture's border.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Modulating with white leaves the colours alone and multiplies the alpha by fraction.
  glColor4f(1, 1, 1, std::clamp(fraction, 0.0f, 1.0f));
  const float x0 = rect.origin.x, y0 = rect.origin.y;
  const float x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
  glBegin(GL_QUADS);  // texture row 0 is the picture's top
  glTexCoord2f(0, 0);
  glVertex2f(x0, y1);
  glTexCoord2f(0, 1);
  glVertex2f(x0, y0);
  glTexCoord2f(1, 1);
  glVertex2f(x1, y0);
  glTexCoord2f(1, 0);
  glVertex2f(x1, y1);
  glEnd();
  glDeleteTextures(1, &texture);

  // glPopMatrix works on the current matrix mode, so each mode is chosen before its pop.
  // glPopAttrib comes last and brings back the caller's own mode, viewport and texture binding.
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
}

}  // namespace glimvex
