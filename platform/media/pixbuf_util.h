// Internal to the image code: decoding picture files within a size limit
// (the GObject owner is platform/core/glib_util.h's).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>

#include "platform/core/glib_util.h"

namespace glimvex::glib {
using Pixbuf = Object<GdkPixbuf>;
}  // namespace glimvex::glib

namespace glimvex::pixbuf {

using PixbufPtr = glib::Pixbuf;

// Collects a GError from a call: call(..., out.slot()).
class ErrorSlot {
 public:
  GError** slot() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  std::string message() const { return raw_ ? raw_->message : "unknown error"; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  GError* raw_ = nullptr;
};

// How large a picture may be, checked against the size the file declares
// before any pixel is decoded: a few bytes can declare 30000 x 30000 pixels
// and cost gigabytes to decode.
struct PictureLimit {
  long long maxPixels;  // width x height
  int maxSide;          // either side
};
// Camera stills: no real photograph comes near 64 megapixels.
inline constexpr PictureLimit kSourcePictureLimit{64LL * 1000 * 1000, 65535};
// Sprites and the other pictures the module draws.
inline constexpr PictureLimit kSpritePictureLimit{4096LL * 4096, 4096};
// Files larger than this are not read at all.
inline constexpr size_t kMaxPictureFileBytes = 256u * 1024 * 1024;

// The size a picture file declares, read without decoding its pixels. False
// with a reason for the user when the file is not a readable PNG, JPEG
// or GIF (the formats whose size is known before decoding).
bool declaredPictureSize(const std::string& path, int* width, int* height, std::string* error);

// "" when a picture of width x height fits limit, else why not ("30000x30000
// pixels, more than the 64 megapixels allowed").
std::string checkPictureSize(int width, int height, const PictureLimit& limit);

// Decodes a picture file whose declared size fits limit; null and a reason
// otherwise. Used for every picture the program decodes itself.
PixbufPtr loadPicture(const std::string& path, const PictureLimit& limit, std::string* error);

// The same for a picture held in memory (name is what messages call it).
PixbufPtr loadPictureData(const unsigned char* data, size_t size, const PictureLimit& limit, std::string* error);

}  // namespace glimvex::pixbuf
