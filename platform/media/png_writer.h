// Writing a rendered frame to a picture file: PNG, or JPEG when asked.
#pragma once

#include <optional>
#include <string>

namespace glimvex {

class OutputFile;

enum class PictureFormat { PNG, JPEG };

// The format a file name asks for by its extension: .png, .jpg or .jpeg in
// any case, PNG for a name without one (a FIFO, a device); nothing for any
// other extension.
std::optional<PictureFormat> pictureFormatFor(const std::string& name);
// "PNG (.png) or JPEG (.jpg, .jpeg)", for messages.
const char* supportedPictureNames();

// The encoded bytes of width x height RGBA pixels, top row first (a JPEG
// drops the alpha). False with the reason in *why.
bool encodePicture(const unsigned char* rgba, int width, int height, PictureFormat format, std::string& bytes,
                   std::string* why);

// Writes width x height RGBA pixels, top row first, to path as a PNG. A
// regular file is replaced atomically: a reader never sees half a picture and
// a failed write leaves the old file; a FIFO or a device is written through
// (see output_file.h). False with the reason in *error.
bool writePNG(const std::string& path, const unsigned char* rgba, int width, int height,
              std::string* error = nullptr, PictureFormat format = PictureFormat::PNG);
// The same into a file opened beforehand, which it commits.
bool writePNG(OutputFile& out, const unsigned char* rgba, int width, int height, std::string* error = nullptr,
              PictureFormat format = PictureFormat::PNG);

}  // namespace glimvex
