/*
 * Creates pbuffer surfaces that all draw through one process-wide EGL display, counted by its
 * users. open() takes a share of the display, picks a configuration, then creates the context and
 * the pbuffer and makes them current. Each handle is stored as soon as it exists, so a failure at
 * any step can simply return and leave the destructor to undo what was reached. The first surface
 * settles the display and its threaded dispatch for those that join while it is in use.
 */
#include "platform/gl/egl_surface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "platform/gl/egl_configs.h"
#include "platform/gl/gl_readback.h"

namespace glimvex {

namespace {

bool hasExtension(const char* list, const char* name) {
  // The client extension string is null when EGL has no client extensions, which counts as not
  // found.
  if (!list) return false;
  const size_t n = std::strlen(name);
  // Only a whole word counts: looking for EGL_EXT_platform_device, a longer name such as
  // EGL_EXT_platform_device_x is passed over because an underscore follows the match, and the
  // search goes on behind it.
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// Every surface of the process shares one EGL display: eglTerminate would end
// all contexts on it at once, so the last surface to go terminates it.
struct SharedDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  int users = 0;
  bool threaded = false;
};
SharedDisplay& sharedDisplay() {
  static SharedDisplay shared;
  return shared;
}

EGLDisplay platformDisplay() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // Surfaceless first: it needs no X server, no Wayland and no render node.
  if (hasExtension(client, "EGL_MESA_platform_surfaceless")) {
    // A display that cannot be had here is no error yet: the device platform is tried next, then
    // the default display.
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  if (hasExtension(client, "EGL_EXT_platform_device")) {
    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    EGLDeviceEXT device = nullptr;
    EGLint count = 0;
    // Asks for one device at most, so the first one EGL lists is used.
    if (queryDevices && queryDevices(1, &device, &count) && count > 0) {
      EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
      if (d != EGL_NO_DISPLAY) return d;
    }
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

bool acquireDisplay(ThreadedDispatch wanted, std::string& error) {
  SharedDisplay& shared = sharedDisplay();
  // The display is already initialised, so `wanted` has no effect here; the caller reads the
  // setting in force from the shared record.
  if (shared.users > 0) {
    ++shared.users;
    return true;
  }
  // Lives until the function returns, so any environment variable it sets is in place while the
  // display is obtained and initialised, and is gone afterwards.
  ThreadedDispatchScope scope(wanted);
  EGLDisplay d = platformDisplay();
  if (d == EGL_NO_DISPLAY) {
    error = "no EGL display (is Mesa's libegl-mesa0 installed?)";
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) {
    error = "eglInitialize failed (" + eglErrorText() + ")";
    return false;
  }
  // The count starts at 1 only after everything worked; a failed attempt leaves the record empty
  // and the next surface tries again.
  shared = SharedDisplay{d, 1, scope.enabled()};
  return true;
}

void releaseDisplay() {
  SharedDisplay& shared = sharedDisplay();
  if (shared.users == 0) return;
  if (--shared.users == 0) {
    eglTerminate(shared.display);
    eglReleaseThread();
    // Back to the empty state, so a later surface initialises the display anew and may choose
    // threaded dispatch differently.
    shared = SharedDisplay{};
  }
}

class EGLOffscreenSurface : public GLSurface {
 public:
  // Also runs after a partly failed open(), hence the test on each handle. The context and the
  // pbuffer go before the share of the display, since giving up the last share terminates it. A
  // current context is released first, because EGL puts off destroying one that is still current.
  ~EGLOffscreenSurface() override {
    if (context_ != EGL_NO_CONTEXT) {
      if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (display_ != EGL_NO_DISPLAY) releaseDisplay();
  }

  bool open(int width, int height, const GLSurfaceOptions& options, std::string& error) {
    if (width <= 0 || height <= 0) {
      error = "surface size " + std::to_string(width) + "x" + std::to_string(height) + " is empty";
      return false;
    }
    if (!acquireDisplay(options.threadedDispatch, error)) return false;
    // Set only once a share is held, which is what tells the destructor to give one back.
    display_ = sharedDisplay().display;
    threaded_ = sharedDisplay().threaded;

    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                             EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, EGL_NONE};
    const std::vector<EGLConfig> configs = eglConfigsMatching(display_, wanted);
    std::vector<GLConfigInfo> infos;
    // Pbuffers have one colour buffer.
    for (size_t i = 0; i < configs.size(); ++i)
      infos.push_back(describeEglConfig(display_, configs[i], static_cast<int>(i), false));
    // The infos are built in the order of `configs`, so the chosen number picks the matching
    // EGLConfig as well.
    const int chosen = chooseConfig(parsePixelFormatAttributes(options.attributes), infos);
    if (chosen < 0) {
      error = "the EGL display offers no desktop OpenGL pbuffer configuration";
      return false;
    }
    config_ = infos[static_cast<size_t>(chosen)];

    // EGL's default API is OpenGL ES, and eglCreateContext makes a context for the bound one, so
    // this has to come first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
      error = "EGL cannot bind desktop OpenGL";
      return false;
    }
    // No version asked: Mesa then gives its newest compatibility profile,
    // which keeps all of GL 1.x.
    const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, configs[static_cast<size_t>(chosen)], EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) {
      error = "eglCreateContext failed (" + eglErrorText() + ")";
      return false;
    }
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, configs[static_cast<size_t>(chosen)], surfaceAttributes);
    if (surface_ == EGL_NO_SURFACE) {
      error = "eglCreatePbufferSurface " + std::to_string(width) + "x" + std::to_string(height) +
              " failed (" + eglErrorText() + ")";
      return false;
    }
    width_ = width;
    height_ = height;
    return makeCurrentContext();
  }

  bool makeCurrentContext() override { return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE; }
  void flushBuffer() override {
    // glFinish acts on whichever context is current, so nothing is done when that is another
    // surface's.
    if (eglGetCurrentContext() == context_) glFinish();
  }
  glimvex::Size size() const override { return glimvex::Size{static_cast<float>(width_), static_cast<float>(height_)}; }
  bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) override {
    if (!makeCurrentContext()) return false;
    width = width_;
    height = height_;
    return readCurrentFramebuffer(width_, height_, rgba);
  }
  std::optional<GLConfigInfo> pixelConfig() const override { return config_; }
  bool threadedDispatch() const override { return threaded_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  GLConfigInfo config_;
  int width_ = 0;
  int height_ = 0;
  bool threaded_ = false;
};

}  // namespace

std::unique_ptr<GLSurface> createOffscreenSurface(int width, int height, std::string* error,
                                                  const GLSurfaceOptions& options) {
  auto surface = std::make_unique<EGLOffscreenSurface>();
  std::string why;
  // On failure the half-open surface is destroyed on return, which also gives back its share of
  // the display.
  if (!surface->open(width, height, options, why)) {
    if (error) *error = "offscreen GL surface: " + why;
    return nullptr;
  }
  return surface;
}

}  // namespace glimvex
