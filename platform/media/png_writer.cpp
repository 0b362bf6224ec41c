/*
 * Turns RGBA pixels into PNG or JPEG bytes in memory, then passes them on to be written. Both
 * writePNG overloads encode the whole picture first, so a failed encoding sends no bytes to the
 * target. The format comes from the parameter, not from the path; a caller that wants the
 * extension to decide asks pictureFormatFor first.
 */
#include "platform/media/png_writer.h"

#include <memory>

#include "platform/core/output_file.h"
#include "platform/media/pixbuf_util.h"

namespace glimvex {

std::optional<PictureFormat> pictureFormatFor(const std::string& name) {
  const std::string ext = lowerCaseExtension(name);
  if (ext.empty() || ext == "png") return PictureFormat::PNG;
  if (ext == "jpg" || ext == "jpeg") return PictureFormat::JPEG;
  return std::nullopt;
}

const char* supportedPictureNames() { return "PNG (.png) or JPEG (.jpg, .jpeg)"; }

// Rows must be packed, width * 4 bytes each. why is written without a null check, so it must point
// to a string; bytes changes only on success.
bool encodePicture(const unsigned char* rgba, int width, int height, PictureFormat format, std::string& bytes,
                   std::string* why) {
  if (!rgba || width <= 0 || height <= 0) {
    *why = "the picture is empty";
    return false;
  }
  // gdk-pixbuf only reads these pixels; it never writes through the pointer.
  pixbuf::PixbufPtr picture(gdk_pixbuf_new_from_data(const_cast<unsigned char*>(rgba), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     width, height, width * 4, nullptr, nullptr));
  if (!picture) {
    *why = "the picture is too large";
    return false;
  }
  gchar* raw = nullptr;
  gsize length = 0;
  pixbuf::ErrorSlot encodeError;
  // The JPEG saver takes the colour channels of an RGBA picture and drops alpha.
  const bool ok = format == PictureFormat::JPEG
                      ? gdk_pixbuf_save_to_buffer(picture.get(), &raw, &length, "jpeg", encodeError.slot(),
                                                  "quality", "92", nullptr)
                      : gdk_pixbuf_save_to_buffer(picture.get(), &raw, &length, "png", encodeError.slot(), nullptr);
  if (!ok) {
    *why = encodeError.message();
    return false;
  }
  // Takes the buffer before the copy, so it is freed even if assign throws.
  glib::String owned(raw);
  bytes.assign(raw, length);
  return true;
}

bool writePNG(const std::string& path, const unsigned char* rgba, int width, int height, std::string* error,
              PictureFormat format) {
  // encodePicture needs somewhere to put its reason even when the caller passes a null error.
  std::string why, bytes;
  if (!encodePicture(rgba, width, height, format, bytes, &why)) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  }
  return writeOutputFile(path, bytes.data(), bytes.size(), error);
}

bool writePNG(OutputFile& out, const unsigned char* rgba, int width, int height, std::string* error,
              PictureFormat format) {
  std::string why, bytes;
  if (!encodePicture(rgba, width, height, format, bytes, &why)) {
    if (error) *error = out.failure(why);
    return false;
  }
  // The commit runs only once every byte has been written.
  return out.write(bytes.data(), bytes.size(), error) && out.commit(error);
}

}  // namespace glimvex
