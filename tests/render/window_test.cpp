// Drawing a frame through GLX: into our own window and into a window made by
// someone else (the way XScreenSaver hands us one), read back from the screen.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gl/glx_surface.h"
#include "platform/media/png_writer.h"
#include "platform/x11/x11_window.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "support.h"

// Xlib last: its macros (None, Bool, Status) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using rendertest::table;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { rendertest::resetTable(); }
  void TearDown() override { rendertest::resetTable(); }

  // Sixteen frames of one opaque white bug on a white picture, drawn with
  // the surface attached to the root of the view's tree.
  void drawSwarm(glimvex::GLSurface& surface, int w, int h) {
    const glimvex::Rect frame = glimvex::makeRect(0, 0, static_cast<float>(w), static_cast<float>(h));
    auto view = GlimvexOpenGLView::initWithFrame(frame, &surface, table());
    ASSERT_NE(view->pixelFormat(), nullptr);
    glimvex::View root(glimvex::makeRect(0, 0, static_cast<float>(w), static_cast<float>(h)));
    root.setDrawingSurface(&surface);
    root.addSubview(view.get());
    world = std::make_unique<BugWorld>(table());
    view->setScene(world.get());
    table().NUM_BUG_NOW = 1;
    rendertest::publishFrame([](int, int) { return rendertest::Colour{255, 255, 255}; });
    Bug& b = world->bugs()[0];
    b.p = myPoint(table().winSize.width * 0.25, 240, 0);
    b.speed = 0;
    b.opacity = 1;
    b.color = b.new_color = myPoint(255, 255, 255);
    table().BUG_SIZE = 3;
    for (int i = 0; i < 16; ++i) root.display();
    view->removeFromSuperview();
  }

  void expectBugAtItsMirroredPlace(glimvex::GLSurface& surface) {
    const rendertest::Picture p = rendertest::readBack(surface);
    ASSERT_GT(p.width, 0);
    const Bug& b = world->bugs()[0];
    const double scale = p.width / static_cast<double>(table().winSize.width);
    const int x = static_cast<int>((table().winSize.width - b.p.x) * scale);
    const int y = static_cast<int>(p.height - b.p.y * p.height / 480.0);
    EXPECT_GT(p.brightness(x, y), 700);
    EXPECT_EQ(p.brightness(static_cast<int>(b.p.x * scale), y), 0) << "not at the unmirrored place";
    EXPECT_EQ(p.brightness(2, 2), 0);
  }

  std::unique_ptr<BugWorld> world;
};

TEST_F(WindowTest, OurOwnWindow) {
  std::string error;
  auto surface = glimvex::createWindowSurface(320, 200, "Glimvex window test", &error);
  ASSERT_NE(surface, nullptr) << error;
  EXPECT_TRUE(surface->ownsWindow());
  EXPECT_EQ(surface->size().width, 320);
  EXPECT_EQ(surface->size().height, 200);
  EXPECT_TRUE(surface->pixelConfig()->doubleBuffer);
  char* name = nullptr;
  XFetchName(surface->display(), surface->window(), &name);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Glimvex window test");
  XFree(name);
  drawSwarm(*surface, 320, 200);
  expectBugAtItsMirroredPlace(*surface);
}

// A window as another program makes it: its own connection, the default visual.
class ForeignWindow {
 public:
  ForeignWindow(int w, int h) : display_(XOpenDisplay(nullptr)) {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), 0, 0, BlackPixel(display_, screen));
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~ForeignWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  void resize(int w, int h) {
    XResizeWindow(display_, window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(display_, False);
  }
  unsigned long id() const { return window_; }

 private:
  Display* display_;
  Window window_;
};

TEST_F(WindowTest, AWindowHandedToUs) {
  ForeignWindow host(300, 180);
  std::string error;
  auto surface = glimvex::createForeignWindowSurface(host.id(), &error);
  ASSERT_NE(surface, nullptr) << error;
  EXPECT_FALSE(surface->ownsWindow());
  EXPECT_EQ(surface->window(), host.id());
  drawSwarm(*surface, 300, 180);
  expectBugAtItsMirroredPlace(*surface);

  host.resize(360, 240);  // the size follows the window
  EXPECT_EQ(surface->size().width, 360);
  EXPECT_EQ(surface->size().height, 240);
  surface.reset();  // leaves the window alone
  XWindowAttributes attributes;
  Display* probe = XOpenDisplay(nullptr);
  EXPECT_TRUE(XGetWindowAttributes(probe, host.id(), &attributes));
  XCloseDisplay(probe);
}

// A real swarm over a grainy two-colour picture in our own window, once with
// each sprite, as the module runs it: slots loaded, slot textureType bound.
TEST_F(WindowTest, ARealSwarmWithEachSprite) {
  std::string error;
  auto surface = glimvex::createWindowSurface(384, 240, "Glimvex swarm", &error);
  ASSERT_NE(surface, nullptr) << error;
  table().random.reseed(3);
  BugPreset(table()).applyPreset(0);
  auto view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, 384, 240), surface.get(), table());
  world = std::make_unique<BugWorld>(table());
  view->setScene(world.get());
  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  rendertest::loadSprites(*sprites);
  table().textures = sprites.get();
  rendertest::publishRedLeftBlueRight();
  const char* names[] = {"c0", "circle", "square"};
  for (table().textureType = 0; table().textureType < 3; ++table().textureType) {
    glBindTexture(GL_TEXTURE_2D, (*sprites->multiTexNames)[table().textureType]);
    for (int i = 0; i < 60; ++i) view->display();
    const rendertest::Picture p = rendertest::readBack(*surface);
    const std::string out = std::string(GLIMVEX_TEST_BINARY_DIR) + "/render-window-" + names[table().textureType] + ".png";
    EXPECT_TRUE(glimvex::writePNG(out, p.rgba.data(), p.width, p.height, &error)) << error;
    EXPECT_GT(p.channelSum(2, 0), 2 * p.channelSum(0, 0)) << names[table().textureType];
    EXPECT_GT(p.channelSum(0, 1), 2 * p.channelSum(2, 1)) << names[table().textureType];
    EXPECT_GT(p.litPixels(), p.width * p.height / 10) << names[table().textureType];
  }
  table().textures = nullptr;
}

// Through GLX too, the batch draws the picture of one call per bug.
TEST_F(WindowTest, TheBatchedSwarmIsPixelForPixelThePerBugOne) {
  std::string error;
  auto surface = glimvex::createWindowSurface(640, 400, "Glimvex batch", &error);
  ASSERT_NE(surface, nullptr) << error;
  const rendertest::Drawing reference = rendertest::drawSeededSwarm(*surface, 2, 70, glimvex::Renderer::PerBug);
  const rendertest::Drawing batched = rendertest::drawSeededSwarm(*surface, 2, 70, glimvex::Renderer::Batched);
  EXPECT_EQ(batched.tier, glimvex::BatchRenderer::Tier::VertexBuffer);
  ASSERT_GT(reference.picture.litPixels(), 640 * 400 / 4);
  ASSERT_EQ(batched.picture.rgba.size(), reference.picture.rgba.size());
  EXPECT_EQ(rendertest::differingPixels(reference.picture, batched.picture), 0);
}

TEST_F(WindowTest, AWindowThatIsNotThereIsAnErrorNotACrash) {
  std::string error;
  EXPECT_EQ(glimvex::createForeignWindowSurface(0x7ffffff, &error), nullptr);
  EXPECT_NE(error.find("no window 0x7ffffff"), std::string::npos) << error;
}

TEST_F(WindowTest, NoXServerIsAnErrorNotACrash) {
  std::string error;
  glimvex::XConnectionOptions nowhere;
  nowhere.displayName = ":4999";
  EXPECT_EQ(glimvex::createWindowSurface(10, 10, "x", &error, {}, nowhere), nullptr);
  EXPECT_NE(error.find(":4999"), std::string::npos) << error;
}

// The X11 helpers under the surfaces and the front ends: traps nest (the
// innermost notes an error, the outer one notes only what comes after), a
// window property is read only when it holds one window, and the virtual
// root is the child of the root window that XScreenSaver marks.
TEST_F(WindowTest, ErrorTrapsNestAndWindowPropertiesAreRead) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const unsigned long missing = 0x7fffff0;
  {
    glimvex::X11ErrorTrap outer(d);
    {
      glimvex::X11ErrorTrap inner(d);
      XMapWindow(d, missing);
      EXPECT_EQ(inner.error(), BadWindow);
      EXPECT_EQ(inner.errorResource(), missing);
    }
    EXPECT_EQ(outer.error(), 0);
    XUnmapWindow(d, missing + 1);
    EXPECT_EQ(outer.error(), BadWindow);
    EXPECT_EQ(outer.errorResource(), missing + 1);
    outer.reset();
    EXPECT_EQ(outer.error(), 0);
  }

  const Window child = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  EXPECT_EQ(glimvex::windowProperty(d, child, "GLIMVEX_TEST_NEVER_SET"), std::nullopt);
  const Atom target = XInternAtom(d, "GLIMVEX_TEST_TARGET", False);
  XChangeProperty(d, child, target, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&root), 1);
  const long number = 5;
  const Atom cardinal = XInternAtom(d, "GLIMVEX_TEST_NUMBER", False);
  XChangeProperty(d, child, cardinal, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&number), 1);
  XSync(d, False);
  EXPECT_EQ(glimvex::windowProperty(d, child, "GLIMVEX_TEST_TARGET"), std::optional<unsigned long>(root));
  EXPECT_EQ(glimvex::windowProperty(d, child, "GLIMVEX_TEST_NUMBER"), std::nullopt);

  std::string error;
  EXPECT_EQ(glimvex::virtualRootWindow(&error), root);
  const Atom vroot = XInternAtom(d, "__SWM_VROOT", False);
  XChangeProperty(d, child, vroot, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&child), 1);
  XSync(d, False);
  EXPECT_EQ(glimvex::virtualRootWindow(&error), child);
  XDestroyWindow(d, child);
  XCloseDisplay(d);
}

}  // namespace
