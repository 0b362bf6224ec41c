// Writing a rendered frame to a PNG file.
#pragma once

#include <string>

namespace glimvex {

class OutputFile;

// Writes width x height RGBA pixels, top row first, to path as a PNG. A
// regular file is replaced atomically: a reader never sees half a picture and
// a failed write leaves the old file; a FIFO or a device is written through
// (see output_file.h). False with the reason in *error.
bool writePNG(const std::string& path, const unsigned char* rgba, int width, int height,
              std::string* error = nullptr);
// The same into a file opened beforehand, which it commits.
bool writePNG(OutputFile& out, const unsigned char* rgba, int width, int height, std::string* error = nullptr);

}  // namespace glimvex
