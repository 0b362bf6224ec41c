// Reading a finished frame back from the current context (for the surfaces).
#pragma once

#include <vector>

namespace glimvex {

// The current read buffer's width x height pixels as RGBA, top row first.
// Pending GL errors are consumed; false if the read itself fails.
bool readCurrentFramebuffer(int width, int height, std::vector<unsigned char>& rgba);

}  // namespace glimvex
