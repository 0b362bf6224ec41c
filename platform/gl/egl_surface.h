// An offscreen GL surface on Mesa through EGL: no display server needed. It
// draws into a pbuffer with a desktop OpenGL compatibility context (GL 1.x
// fixed function); flushBuffer finishes the frame, readPixels reads it back.
#pragma once

#include <memory>
#include <string>

#include "platform/gl/gl_surface.h"
#include "platform/gl/surface_options.h"

namespace glimvex {

// A width x height surface, or null with the reason in *error.
std::unique_ptr<GLSurface> createOffscreenSurface(int width, int height, std::string* error = nullptr,
                                                  const GLSurfaceOptions& options = {});

}  // namespace glimvex
