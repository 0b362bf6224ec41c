// Images and bitmaps: decoding picture files (gdk-pixbuf), drawing an image
// at a chosen size into an offscreen focus, and capturing that focus as a
// bitmap of 8-bit samples.
//
//   auto image = Image::initWithContentsOfFile(pathForResource("c0", "png"));
//   image->setScalesWhenResized(true);
//   image->setSize(Size{32, 32});
//   image->lockFocus();
//   auto bitmap = Bitmap::initWithFocusedViewRect(makeRect(0, 0, 32, 32));
//   image->unlockFocus();
//
// Images are shared (std::shared_ptr): whoever keeps one retains it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/geometry.h"

namespace glimvex {

// A bitmap of 8-bit samples, top row first, rows without gaps. Chunky
// bitmaps hold pixelsWide x samplesPerPixel bytes per row; planar ones hold
// one plane per sample, each pixelsWide x pixelsHigh bytes, one after another.
// Samples are not premultiplied by alpha; 1 to 4 samples per pixel (grey,
// grey + alpha, RGB, RGBA).
class Bitmap {
 public:
  Bitmap(int pixelsWide, int pixelsHigh, int samplesPerPixel, bool planar);
  Bitmap(int pixelsWide, int pixelsHigh, int samplesPerPixel, bool planar,
         std::vector<unsigned char> data);

  // A bitmap of rect (origin at the bottom left) of the image that has focus;
  // null when no image has. Parts of rect outside the focus are transparent.
  static std::unique_ptr<Bitmap> initWithFocusedViewRect(Rect rect);

  int samplesPerPixel() const { return samples_; }
  bool isPlanar() const { return planar_; }
  int pixelsWide() const { return wide_; }
  int pixelsHigh() const { return high_; }
  int bitsPerSample() const { return 8; }
  bool hasAlpha() const { return samples_ == 2 || samples_ == 4; }
  int bytesPerRow() const { return planar_ ? wide_ : wide_ * samples_; }
  unsigned char* bitmapData() { return data_.data(); }
  const unsigned char* bitmapData() const { return data_.data(); }
  size_t byteCount() const { return data_.size(); }
  // Sample s of pixel (x, y), y counted from the top.
  unsigned char sample(int x, int y, int s) const;
  void setSample(int x, int y, int s, unsigned char value);

 private:
  size_t offset(int x, int y, int s) const;
  int wide_, high_, samples_;
  bool planar_;
  std::vector<unsigned char> data_;
};

class Image {
 public:
  // An image with nothing to draw, of size 0 x 0.
  Image() = default;
  explicit Image(Bitmap representation);

  // Decodes a picture file (PNG, JPEG or GIF, through gdk-pixbuf) of at
  // most 4096 x 4096 pixels, a size checked before decoding. A missing,
  // unreadable or oversized file, or one that is not a regular file, logs why
  // and yields null.
  static std::shared_ptr<Image> initWithContentsOfFile(const std::string& path);

  // The image's size in points; a new image has its pixel size.
  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }
  // Whether drawing at another size scales the picture (else it is drawn at
  // its own pixel size from the bottom left corner, and clipped).
  void setScalesWhenResized(bool flag) { scalesWhenResized_ = flag; }
  bool scalesWhenResized() const { return scalesWhenResized_; }

  // Draws the image at its size into an offscreen focus of the same layout
  // (RGBA for an image with nothing to draw), which bitmaps then capture.
  // Focus nests: unlockFocus gives it back to the image focused before.
  void lockFocus();
  void unlockFocus();

  // The decoded pixels at their own size; null for an image with nothing to draw.
  const Bitmap* representation() const { return representation_.get(); }
  // The pixels scaled to a width x height bitmap of the same layout.
  Bitmap scaledRepresentation(int width, int height) const;

 private:
  friend class Bitmap;
  std::unique_ptr<Bitmap> representation_;
  std::unique_ptr<Bitmap> focus_;
  Size size_{};
  bool scalesWhenResized_ = false;
};

// Draws image stretched over rect (points, origin bottom left) of a canvas
// of canvasSize points filling the current GL context's drawable, blended
// source-over with its alpha scaled by fraction (0..1). GL state is put back
// afterwards. Nothing is drawn for an image with nothing to draw.
void drawImageInRect(const Image& image, Rect rect, Size canvasSize, float fraction);

}  // namespace glimvex
