// What the EGL surfaces have in common (the offscreen one here, the Wayland
// window's in platform/wayland): the last error as text, the configurations
// that match a request, and what the pixel-format choice needs of one.
#pragma once

#include <EGL/egl.h>

#include <string>
#include <vector>

#include "platform/gl/gl_surface.h"

namespace glimvex {

// "EGL error 0x3003" for the calling thread's last EGL error.
std::string eglErrorText();
// Every configuration of `display` that matches `wanted` (EGL_NONE-terminated).
std::vector<EGLConfig> eglConfigsMatching(EGLDisplay display, const EGLint* wanted);
// `config` as the pixel-format chooser sees it, as number `index`.
GLConfigInfo describeEglConfig(EGLDisplay display, EGLConfig config, int index, bool doubleBuffer);

}  // namespace glimvex
