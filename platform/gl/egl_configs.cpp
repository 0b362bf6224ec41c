/*
 * Wraps the EGL queries that turn a display's configurations into plain values for choosing a
 * pixel format.
 */
#include "platform/gl/egl_configs.h"

#include <algorithm>
#include <cstdio>

namespace glimvex {

std::string eglErrorText() {
  char text[32];
  std::snprintf(text, sizeof text, "EGL error 0x%04x", static_cast<unsigned>(eglGetError()));
  return text;
}

std::vector<EGLConfig> eglConfigsMatching(EGLDisplay display, const EGLint* wanted) {
  EGLint count = 0;
  // With no array, EGL only reports how many match; the second call then fills an array of that
  // size. That call may write fewer, or fail, so the vector is cut to the final count.
  eglChooseConfig(display, wanted, nullptr, 0, &count);
  std::vector<EGLConfig> configs(static_cast<size_t>(std::max(count, 0)));
  if (count > 0) eglChooseConfig(display, wanted, configs.data(), count, &count);
  configs.resize(static_cast<size_t>(std::max(count, 0)));
  return configs;
}

GLConfigInfo describeEglConfig(EGLDisplay display, EGLConfig config, int index, bool doubleBuffer) {
  auto get = [&](EGLint attribute) {
    // EGL leaves the value alone when a query fails, so an unknown attribute reads as 0.
    EGLint v = 0;
    eglGetConfigAttrib(display, config, attribute, &v);
    return static_cast<int>(v);
  };
  GLConfigInfo info;
  info.index = index;
  info.accelerated = get(EGL_CONFIG_CAVEAT) != EGL_SLOW_CONFIG;
  info.doubleBuffer = doubleBuffer;
  info.red = get(EGL_RED_SIZE);
  info.green = get(EGL_GREEN_SIZE);
  info.blue = get(EGL_BLUE_SIZE);
  info.alpha = get(EGL_ALPHA_SIZE);
  info.depth = get(EGL_DEPTH_SIZE);
  info.stencil = get(EGL_STENCIL_SIZE);
  return info;
}

}  // namespace glimvex
