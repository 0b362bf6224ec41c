/*
 * Encodes RGBA pixels as a PNG in memory and writes the result to a path or to an already opened
 * OutputFile. Encoding comes first in both cases, so a picture that cannot be encoded never
 * replaces an existing file. A null buffer from encode signals failure, and the length counts only
 * when the buffer is not null.
 */
#include "platform/png_writer.h"

#include <memory>

#include "platform/output_file.h"
#include "platform/pixbuf_util.h"

namespace glimvex {
namespace {

// The PNG bytes of a picture; null with the reason in *why.
glib::String encode(const unsigned char* rgba, int width, int height, gsize* length,
                                            std::string* why) {
  if (!rgba || width <= 0 || height <= 0) {
    *why = "the picture is empty";
    return nullptr;
  }
  // gdk-pixbuf only reads these pixels; it never writes through the pointer.
  pixbuf::PixbufPtr picture(gdk_pixbuf_new_from_data(const_cast<unsigned char*>(rgba), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     width, height, width * 4, nullptr, nullptr));
  if (!picture) {
    *why = "the picture is too large";
    return nullptr;
  }
  gchar* raw = nullptr;
  pixbuf::ErrorSlot encodeError;
  if (!gdk_pixbuf_save_to_buffer(picture.get(), &raw, length, "png", encodeError.slot(), nullptr)) {
    *why = encodeError.message();
    return nullptr;
  }
  // The returned holder owns the buffer; its size has already gone out through length.
  return glib::String(raw);
}

}  // namespace

bool writePNG(const std::string& path, const unsigned char* rgba, int width, int height, std::string* error) {
  std::string why;
  gsize length = 0;
  auto bytes = encode(rgba, width, height, &length, &why);
  if (!bytes) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  }
  return writeOutputFile(path, bytes.get(), length, error);
}

bool writePNG(OutputFile& out, const unsigned char* rgba, int width, int height, std::string* error) {
  std::string why;
  gsize length = 0;
  auto bytes = encode(rgba, width, height, &length, &why);
  if (!bytes) {
    if (error) *error = out.failure(why);
    return false;
  }
  // A failed encoding or write skips the commit, so a temporary file stays under its own name
  // until the destructor of out removes it.
  return out.write(bytes.get(), length, error) && out.commit(error);
}

}  // namespace glimvex
