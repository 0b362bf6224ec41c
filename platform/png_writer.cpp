#include "platform/png_writer.h"

#include <memory>

#include "platform/pixbuf_util.h"

namespace glimvex {

bool writePNG(const std::string& path, const unsigned char* rgba, int width, int height, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  };
  if (!rgba || width <= 0 || height <= 0) return fail("the picture is empty");
  // gdk-pixbuf only reads these pixels; it never writes through the pointer.
  pixbuf::PixbufPtr picture(gdk_pixbuf_new_from_data(const_cast<unsigned char*>(rgba), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     width, height, width * 4, nullptr, nullptr));
  if (!picture) return fail("the picture is too large");
  gchar* raw = nullptr;
  gsize length = 0;
  pixbuf::ErrorSlot encodeError;
  if (!gdk_pixbuf_save_to_buffer(picture.get(), &raw, &length, "png", encodeError.slot(), nullptr))
    return fail(encodeError.message());
  std::unique_ptr<gchar, pixbuf::Free> bytes(raw);
  pixbuf::ErrorSlot writeError;
  if (!g_file_set_contents(path.c_str(), bytes.get(), static_cast<gssize>(length), writeError.slot()))
    return fail(writeError.message());
  return true;
}

}  // namespace glimvex
