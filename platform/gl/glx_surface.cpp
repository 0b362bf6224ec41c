/*
 * Draws with GL into an X window, either one it makes itself or one that already exists under a
 * given id. Both ways start with connect(), which opens a connection of the surface's own, and end
 * in createContext(), which needs a configuration that fits the window's visual. For a new window
 * the configuration is chosen first and the window made to suit it; for an existing one the visual
 * is given and narrows the choice. Handles are stored as they are made, so the destructor can
 * clean up after a failure at any step.
 */
#include "platform/gl/glx_surface.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include "platform/gl/gl_readback.h"
#include "platform/x11/x11_window.h"

namespace glimvex {

namespace {

// The visual's id and depth are copied out, so the XVisualInfo they came from can be freed at
// once.
struct Candidate {
  GLXFBConfig config;
  GLConfigInfo info;
  VisualID visual;
  int depth;
};

std::vector<Candidate> windowConfigs(Display* dpy, int screen) {
  int count = 0;
  GLXFBConfig* all = glXGetFBConfigs(dpy, screen, &count);
  std::vector<Candidate> out;
  for (int i = 0; i < count; ++i) {
    auto get = [&](int attribute) {
      int v = 0;
      glXGetFBConfigAttrib(dpy, all[i], attribute, &v);
      return v;
    };
    // Keeps configurations that can draw to a window in RGBA and have a true or direct colour
    // visual, as a window must be created with a visual.
    if (!(get(GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) || !(get(GLX_RENDER_TYPE) & GLX_RGBA_BIT)) continue;
    if (get(GLX_X_VISUAL_TYPE) != GLX_TRUE_COLOR && get(GLX_X_VISUAL_TYPE) != GLX_DIRECT_COLOR) continue;
    XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, all[i]);
    if (!vi) continue;
    Candidate c{all[i], {}, vi->visualid, vi->depth};
    XFree(vi);
    // Counts the kept candidates, not the entries of the server's list.
    c.info.index = static_cast<int>(out.size());
    c.info.accelerated = get(GLX_CONFIG_CAVEAT) != GLX_SLOW_CONFIG;
    c.info.doubleBuffer = get(GLX_DOUBLEBUFFER) != 0;
    c.info.red = get(GLX_RED_SIZE);
    c.info.green = get(GLX_GREEN_SIZE);
    c.info.blue = get(GLX_BLUE_SIZE);
    c.info.alpha = get(GLX_ALPHA_SIZE);
    c.info.depth = get(GLX_DEPTH_SIZE);
    c.info.stencil = get(GLX_STENCIL_SIZE);
    out.push_back(c);
  }
  // Frees only the array; the GLXFBConfig handles copied into the candidates stay usable while the
  // connection is open.
  if (all) XFree(all);
  return out;
}

const Candidate* choose(const std::vector<Candidate>& candidates, const GLSurfaceOptions& options) {
  std::vector<GLConfigInfo> infos;
  for (const Candidate& c : candidates) infos.push_back(c.info);
  const int i = chooseConfig(parsePixelFormatAttributes(options.attributes), infos);
  // The number is used as a position in the list passed in, which may be a filtered one. The
  // pointer leads into that list, so the caller must keep it alive and unchanged while using the
  // result.
  return i < 0 ? nullptr : &candidates[static_cast<size_t>(i)];
}

class GLXSurfaceImpl : public GLXWindowSurface {
 public:
  // Goes from the dependent to what it depends on: the context, the GLX window, the X window, its
  // colormap and last the connection. A window that was adopted is left standing, and without a
  // connection there is nothing to undo.
  ~GLXSurfaceImpl() override {
    if (!display_) return;
    if (context_) {
      if (glXGetCurrentContext() == context_) glXMakeContextCurrent(display_, None, None, nullptr);
      glXDestroyContext(display_, context_);
    }
    if (glxWindow_) glXDestroyWindow(display_, glxWindow_);
    if (ownsWindow_ && window_) XDestroyWindow(display_, window_);
    if (colormap_) XFreeColormap(display_, colormap_);
    XCloseDisplay(display_);
  }

  bool connect(const XConnectionOptions& connection, const GLSurfaceOptions& options, std::string& error) {
    {
      // The scope has to cover more than opening the connection: the windowConfigs() call at the
      // end of the block, whose result is dropped, makes GLX set up the screen while the
      // environment variable is still in place.
      ThreadedDispatchScope scope(options.threadedDispatch);
      display_ = XOpenDisplay(connection.displayName);
      threaded_ = scope.enabled();
      if (display_) {
        int errorBase = 0, eventBase = 0;
        // Mesa reads its options when GLX first sets up the screen.
        if (!glXQueryExtension(display_, &errorBase, &eventBase)) {
          error = "the X server has no GLX extension";
          return false;
        }
        int major = 0, minor = 0;
        // Framebuffer configurations and GLXWindow, which the rest of the class relies on, came
        // with GLX 1.3.
        if (!glXQueryVersion(display_, &major, &minor) || (major == 1 && minor < 3)) {
          error = "GLX 1.3 or later is needed";
          return false;
        }
        (void)windowConfigs(display_, DefaultScreen(display_));
      }
    }
    if (!display_) {
      // Names the display that was tried: the one asked for, else the one from the environment.
      const char* name = connection.displayName ? connection.displayName : std::getenv("DISPLAY");
      error = std::string("cannot open X display ") + (name ? name : "(DISPLAY is not set)");
      return false;
    }
    return true;
  }

  bool createOwn(int width, int height, const std::string& title, const OwnWindowOptions& own,
                 const GLSurfaceOptions& options, std::string& error) {
    if (width <= 0 || height <= 0) {
      error = "window size " + std::to_string(width) + "x" + std::to_string(height) + " is empty";
      return false;
    }
    const int screen = DefaultScreen(display_);
    std::vector<Candidate> all = windowConfigs(display_, screen);
    // Visuals of the screen's own depth only: a 32-bit visual would let a
    // compositor show the desktop through wherever our alpha is below 1.
    std::vector<Candidate> plain;
    for (const Candidate& c : all)
      if (c.depth == DefaultDepth(display_, screen)) plain.push_back(c);
    // Falls back to all candidates when none has the screen's depth. Both lists live until the end
    // of the function, so the chosen pointer stays valid through createContext().
    const Candidate* c = choose(plain.empty() ? all : plain, options);
    if (!c) {
      error = "the X server offers no GL window visual";
      return false;
    }
    X11Placement placement = placementFor(display_, screen, own.geometry, width, height);
    placement.overrideRedirect = own.overrideRedirect;
    const X11TopLevel made = createTopLevelWindow(display_, screen, c->visual, c->depth, placement, title);
    // Stored before the window is checked, so the destructor frees the colormap even when no
    // window could be made.
    colormap_ = made.colormap;
    if (!made.window) {
      error = "the X server cannot make a window of the GL visual";
      return false;
    }
    window_ = made.window;
    ownsWindow_ = true;
    // Done before the window is mapped, so the icon is already there when a window manager first
    // sees it.
    if (!own.iconPath.empty()) setWindowIcon(display_, window_, own.iconPath);
    if (!createContext(*c, error)) return false;
    XMapWindow(display_, window_);
    // Drawing before the window is mapped would go nowhere; a window manager
    // may take a moment, a missing one none at all.
    waitForMapNotify(display_, window_, 2000);
    return true;
  }

  bool adopt(unsigned long id, const GLSurfaceOptions& options, std::string& error) {
    // The id comes from outside and may name no window, so it is looked up before anything else
    // uses it.
    const std::optional<X11WindowInfo> info = windowInfo(display_, id);
    if (!info) {
      char text[64];
      std::snprintf(text, sizeof text, "there is no window 0x%lx", id);
      error = text;
      return false;
    }
    window_ = id;
    ownsWindow_ = false;
    // A window's visual is fixed when it is created, so only configurations with that same visual
    // can be used on it.
    const VisualID visual = info->visualId;
    std::vector<Candidate> matching;
    for (const Candidate& c : windowConfigs(display_, info->screen))
      if (c.visual == visual) matching.push_back(c);
    const Candidate* c = choose(matching, options);
    if (!c) {
      char text[96];
      std::snprintf(text, sizeof text, "window 0x%lx has visual 0x%lx, which GL cannot draw on", id, visual);
      error = text;
      return false;
    }
    return createContext(*c, error);
  }

  bool makeCurrentContext() override {
    return glXMakeContextCurrent(display_, glxWindow_, glxWindow_, context_) == True;
  }
  void flushBuffer() override {
    // Without this test a swap would present this window although the drawing went to another
    // context.
    if (glXGetCurrentContext() != context_) return;
    // A single-buffered window has nothing to swap; glFlush sends the drawing on its way.
    if (config_.doubleBuffer)
      glXSwapBuffers(display_, glxWindow_);
    else
      glFlush();
  }
  // Asks the X server on each call, so a resize shows without any event handling here. A window
  // that cannot be queried gives 0x0, which readPixels() then turns into a failure.
  glimvex::Size size() const override {
    const std::optional<X11WindowInfo> info = windowInfo(display_, window_);
    if (!info) return glimvex::Size{};
    return glimvex::Size{static_cast<float>(info->width), static_cast<float>(info->height)};
  }
  bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) override {
    if (!makeCurrentContext()) return false;
    const glimvex::Size s = size();
    width = static_cast<int>(s.width);
    height = static_cast<int>(s.height);
    // Waits until the drawing is complete, as the X server's read of the window below is not
    // ordered with GL commands by itself.
    glFinish();
    if (!config_.doubleBuffer) return readCurrentFramebuffer(width, height, rgba);
    // After a swap the finished frame is on the screen; Mesa's software
    // drivers keep no front buffer to read, so ask the X server for it.
    return readWindow(width, height, rgba);
  }
  std::optional<GLConfigInfo> pixelConfig() const override { return config_; }
  bool threadedDispatch() const override { return threaded_; }

  Display* display() const override { return display_; }
  unsigned long window() const override { return window_; }
  bool ownsWindow() const override { return ownsWindow_; }

 private:
  bool createContext(const Candidate& c, std::string& error) {
    config_ = c.info;
    // Xlib's default handler ends the process on a protocol error, such as one from a window that
    // has just gone; here it becomes an ordinary failure.
    X11ErrorTrap trap(display_);
    context_ = glXCreateNewContext(display_, c.config, GLX_RGBA_TYPE, nullptr, True);
    if (context_) glxWindow_ = glXCreateWindow(display_, c.config, window_, nullptr);
    // Whichever of the two was made stays in its member for the destructor to free.
    if (!context_ || !glxWindow_ || trap.error() != 0) {
      error = "cannot create a GL context for the window";
      return false;
    }
    return makeCurrentContext();
  }

  bool readWindow(int width, int height, std::vector<unsigned char>& rgba) {
    if (width <= 0 || height <= 0) return false;
    X11ErrorTrap trap(display_);
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // XGetImage is refused for a window that is not viewable or lies partly off the screen, so
    // this can fail for a window that exists.
    if (trap.error() != 0 || !image) {
      if (image) XDestroyImage(image);
      return false;
    }
    // Scales a colour field of any width to 0..255, rounding to nearest. With mask 0xf800 the
    // shift is 11 and max is 31, so a field of 16 gives (16 * 255 + 15) / 31 = 132 and one of 31
    // gives 255. An empty mask returns early, because the search for its lowest bit would never
    // end.
    auto channel = [](unsigned long pixel, unsigned long mask) {
      if (mask == 0) return static_cast<unsigned char>(0);
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long max = mask >> shift;
      return static_cast<unsigned char>((((pixel & mask) >> shift) * 255 + max / 2) / max);
    };
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    unsigned char* out = rgba.data();
    // X images start at the top row, so unlike a GL read no flip is needed.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, out += 4) {
        const unsigned long pixel = XGetPixel(image, x, y);
        out[0] = channel(pixel, image->red_mask);
        out[1] = channel(pixel, image->green_mask);
        out[2] = channel(pixel, image->blue_mask);
        // What is on the screen has no transparency, so alpha is set to opaque whatever the
        // configuration holds.
        out[3] = 255;
      }
    }
    XDestroyImage(image);
    return true;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  bool ownsWindow_ = false;
  Colormap colormap_ = 0;
  GLXContext context_ = nullptr;
  GLXWindow glxWindow_ = 0;
  GLConfigInfo config_;
  bool threaded_ = false;
};

}  // namespace

std::unique_ptr<GLXWindowSurface> createWindowSurface(int width, int height, const std::string& title,
                                                      std::string* error, const GLSurfaceOptions& options,
                                                      const XConnectionOptions& connection,
                                                      const OwnWindowOptions& own) {
  auto surface = std::make_unique<GLXSurfaceImpl>();
  std::string why;
  // The order matters: createOwn() works on the connection that connect() opened and is skipped
  // when that fails. Either failure destroys the surface on return, with whatever it had made.
  if (!surface->connect(connection, options, why) ||
      !surface->createOwn(width, height, title, own, options, why)) {
    if (error) *error = "X window surface: " + why;
    return nullptr;
  }
  return surface;
}

std::unique_ptr<GLXWindowSurface> createForeignWindowSurface(unsigned long windowId, std::string* error,
                                                             const GLSurfaceOptions& options,
                                                             const XConnectionOptions& connection) {
  auto surface = std::make_unique<GLXSurfaceImpl>();
  std::string why;
  // A failure here closes the connection again but leaves the window itself alone, because adopt()
  // never marks it as owned.
  if (!surface->connect(connection, options, why) || !surface->adopt(windowId, options, why)) {
    if (error) *error = "X window surface: " + why;
    return nullptr;
  }
  return surface;
}

}  // namespace glimvex
