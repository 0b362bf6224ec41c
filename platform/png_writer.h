// Writing a rendered frame to a PNG file.
#pragma once

#include <string>

namespace glimvex {

// Writes width x height RGBA pixels, top row first, to path as a PNG. The
// file is replaced atomically: a reader never sees half a picture and a
// failed write leaves the old file. False with the reason in *error.
bool writePNG(const std::string& path, const unsigned char* rgba, int width, int height,
              std::string* error = nullptr);

}  // namespace glimvex
