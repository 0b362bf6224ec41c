// The sprite textures on a real Mesa context: slots, upload formats, the
// unsupported bitmaps, the error report on standard output.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/gl/egl_surface.h"
#include "platform/core/resources.h"
#include "render/GlimvexNiceTextures.h"
#include "render/GlimvexOpenGLView.h"
#include "support.h"

namespace {

using rendertest::OffscreenTest;
using rendertest::table;

// Fixture for tests that need a manager already set up. The base SetUp goes first because it
// resets the table and provides the surface that the view is made from.
class TexturesTest : public OffscreenTest {
 protected:
  void SetUp() override {
    OffscreenTest::SetUp();
    view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, kWidth, kHeight), &surface(), table());
    sprites = GlimvexNiceTextures::initwithView(view.get());
  }
  // A failed load is recorded as a test failure, but the null image is still returned and the test
  // goes on.
  static std::shared_ptr<glimvex::Image> sprite(const char* name) {
    auto image = glimvex::Image::initWithContentsOfFile(glimvex::pathForResource(name, "png"));
    EXPECT_NE(image, nullptr) << name;
    return image;
  }
  // Asks about the texture bound at the time, so a test must call it while the one it means is
  // still bound. The -1 remains if GL rejects the query, which tells that apart from width 0, a
  // level without an image.
  static GLint level0(GLenum what) {
    GLint v = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
  }
  static GLuint bound() {
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return static_cast<GLuint>(name);
  }

  // Declared before the sprites and so destroyed after them, since they refer to the view.
  std::unique_ptr<GlimvexOpenGLView> view;
  std::unique_ptr<GlimvexNiceTextures> sprites;
};

// Shows which context is current by way of a texture name: the marker is known in the view's
// context and unknown in a second one, so glIsTexture turning true again means that initwithView
// switched back.
TEST_F(OffscreenTest, SetUpMakesTheViewsContextCurrentWithEmptySlots) {
  auto view = GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, kWidth, kHeight), &surface(), table());
  // A texture that exists in the view's context only.
  GLuint marker = 0;
  glGenTextures(1, &marker);
  // A generated name becomes a texture object at its first bind; without this, glIsTexture would
  // be false even in the right context.
  glBindTexture(GL_TEXTURE_2D, marker);
  std::string error;
  auto other = glimvex::createOffscreenSurface(8, 8, &error);
  ASSERT_NE(other, nullptr) << error;
  ASSERT_TRUE(other->makeCurrentContext());
  // Guards the test itself: if the two contexts shared their textures, the check after
  // initwithView would pass without any switch.
  ASSERT_FALSE(glIsTexture(marker));

  auto sprites = GlimvexNiceTextures::initwithView(view.get());
  EXPECT_TRUE(glIsTexture(marker)) << "the view's context is current again";
  EXPECT_EQ(sprites->view, view.get());
  ASSERT_NE(sprites->multiTexNames, nullptr);
  ASSERT_NE(sprites->multiTexImages, nullptr);
  for (int i = 0; i < GlimvexNiceTextures::kSlots; ++i) {
    EXPECT_EQ((*sprites->multiTexNames)[i], 0u);
    EXPECT_EQ((*sprites->multiTexImages)[i], nullptr);
  }
  glDeleteTextures(1, &marker);
}

// Loads in slot order and leaves slot 2 bound, so the size, format and filter queries at the end
// describe the square sprite alone.
TEST_F(TexturesTest, TheThreeSpritesGetDistinctNamesAndSlotTwoStaysBound) {
  const char* names[] = {"c0", "circle", "square"};
  std::shared_ptr<glimvex::Image> images[3];
  for (int slot = 0; slot < 3; ++slot) {
    images[slot] = sprite(names[slot]);
    sprites->useImageAsTexture(images[slot], slot);
  }
  const auto& tex = *sprites->multiTexNames;
  EXPECT_NE(tex[0], 0u);
  EXPECT_NE(tex[1], 0u);
  EXPECT_NE(tex[2], 0u);
  EXPECT_NE(tex[0], tex[1]);
  EXPECT_NE(tex[1], tex[2]);
  EXPECT_NE(tex[0], tex[2]);
  for (int i = 3; i < GlimvexNiceTextures::kSlots; ++i) EXPECT_EQ(tex[i], 0u) << i;
  // Compares pointers, so the slot must hold the very image it was given, not a copy.
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*sprites->multiTexImages)[i], images[i]) << "retained";
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_EQ(bound(), tex[2]);
  // The 64 x 64 pictures go up at 32 x 32, with alpha.
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), 32);
  EXPECT_EQ(level0(GL_TEXTURE_HEIGHT), 32);
  EXPECT_EQ(level0(GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
  GLint minFilter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  EXPECT_EQ(minFilter, GL_LINEAR);
}

// One bitmap layout and the upload expected from it. The name becomes the last part of the test's
// name.
struct LayoutCase {
  const char* name;
  int samples;
  bool planar;
  int width;  // of the uploaded level 0; 0 = no image
  GLint internalFormat;
};

class BitmapLayouts : public TexturesTest, public ::testing::WithParamInterface<LayoutCase> {};

// Unsupported layouts are skipped quietly: the slot still gets a name and that texture is bound,
// but level 0 stays undefined, which GL reports as width 0. Both standard output and the log are
// watched, since a load can report on either.
TEST_P(BitmapLayouts, OnlyChunkyRGBAndRGBAAreUploaded) {
  const LayoutCase c = GetParam();
  // Any size: 7 x 5 pictures are drawn at 32 x 32 too.
  auto image = rendertest::makeImage(7, 5, c.samples, c.planar, [](int, int) {
    return std::array<unsigned char, 4>{200, 100, 50, 255};
  });
  testing::internal::CaptureStdout();
  rendertest::LogCapture log;
  sprites->useImageAsTexture(image, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.lines.empty());
  const GLuint name = (*sprites->multiTexNames)[4];
  EXPECT_NE(name, 0u) << "a name is made whatever the layout";
  EXPECT_EQ(bound(), name);
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), c.width);
  // Without an uploaded image there is no height or format to compare.
  if (c.width) {
    EXPECT_EQ(level0(GL_TEXTURE_HEIGHT), 32);
    EXPECT_EQ(level0(GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat);
  }
}

// The last argument names the cases, giving for example
// OnlyChunkyRGBAndRGBAAreUploaded/planar_rgb. GoogleTest wants these names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, BitmapLayouts,
                         ::testing::Values(LayoutCase{"rgba", 4, false, 32, GL_RGBA8},
                                           LayoutCase{"rgb", 3, false, 32, GL_RGB8},
                                           LayoutCase{"planar_rgba", 4, true, 0, 0},
                                           LayoutCase{"planar_rgb", 3, true, 0, 0},
                                           LayoutCase{"grey", 1, false, 0, 0},
                                           LayoutCase{"grey_alpha", 2, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TexturesTest, TheUploadedTextureHoldsThePictureTopRowFirst) {
  // Top half red, bottom half green, opaque; 64 x 64 so it is shrunk.
  auto image = rendertest::makeImage(64, 64, 4, false, [](int, int y) {
    // The colours meet at row 32 of 64, which is row 16 once shrunk to 32. The rows checked below,
    // 0 and 31, lie far from that edge, so blending there cannot disturb the exact values.
    return y < 32 ? std::array<unsigned char, 4>{255, 0, 0, 255} : std::array<unsigned char, 4>{0, 255, 0, 255};
  });
  sprites->useImageAsTexture(image, 0);
  std::vector<unsigned char> texels(32 * 32 * 4);
  // Asks for rows without padding, matching the buffer of 32 * 32 * 4 = 4096 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  // Texture row 0 (t = 0) is the picture's top row.
  EXPECT_EQ(texels[0], 255);
  EXPECT_EQ(texels[1], 0);
  // Byte 3968, the first texel of row 31; +0 is its red and +1 its green.
  const size_t lastRow = 31 * 32 * 4;
  EXPECT_EQ(texels[lastRow + 0], 0);
  EXPECT_EQ(texels[lastRow + 1], 255);
  EXPECT_EQ(texels[3], 255);
}

TEST_F(TexturesTest, ANullImageLeavesTheSlotWithoutName) {
  GLuint before = 0;
  glGenTextures(1, &before);
  // Binds a texture of the test's own, so that a load which bound name 0 would be noticed as well.
  glBindTexture(GL_TEXTURE_2D, before);
  sprites->useImageAsTexture(nullptr, 1);
  EXPECT_EQ((*sprites->multiTexNames)[1], 0u);
  EXPECT_EQ((*sprites->multiTexImages)[1], nullptr);
  EXPECT_EQ(bound(), before) << "nothing bound";
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  glDeleteTextures(1, &before);
}

// An empty image is not treated like a null one: it gets a name and a 32-wide level 0, where null
// gets neither.
TEST_F(TexturesTest, AnImageWithNothingToDrawIsStillUploaded) {
  sprites->useImageAsTexture(std::make_shared<glimvex::Image>(), 0);
  EXPECT_NE((*sprites->multiTexNames)[0], 0u);
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), 32);
}

// Uses the plain fixture, because TexturesTest would set a manager up. The refusal must log its
// one line and return without creating the slot arrays.
TEST_F(OffscreenTest, LoadingBeforeSetUpIsRefused) {
  GlimvexNiceTextures sprites;  // created, never set up
  rendertest::LogCapture log;
  sprites.useImageAsTexture(rendertest::makeImage(4, 4, 4, false, [](int, int) {
    return std::array<unsigned char, 4>{1, 2, 3, 4};
  }), 0);
  EXPECT_EQ(log.lines, std::vector<std::string>{"-useImageAsTexture: OpenGL not initialized properly"});
  EXPECT_EQ(sprites.multiTexImages, nullptr);
  EXPECT_EQ(sprites.multiTexNames, nullptr);
}

TEST_F(TexturesTest, SlotsOutsideTheTwentyAreRefused) {
  rendertest::LogCapture log;
  // 20 is the first index past the end and -1 the one just before the start. Both are refused with
  // a log line, and no slot in range may change in their place.
  sprites->useImageAsTexture(sprite("c0"), 20);
  sprites->useImageAsTexture(sprite("c0"), -1);
  EXPECT_EQ(log.lines.size(), 2u);
  for (int i = 0; i < GlimvexNiceTextures::kSlots; ++i) EXPECT_EQ((*sprites->multiTexNames)[i], 0u);
}

TEST_F(TexturesTest, APendingGLErrorIsReportedAndTheLoadGoesOn) {
  // GL keeps an error until glGetError fetches it, so this one is still waiting when the load
  // makes its check.
  glEnable(0x7FFF);  // not a capability: GL_INVALID_ENUM is left pending
  testing::internal::CaptureStdout();
  sprites->useImageAsTexture(sprite("circle"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // The whole output has to match, so exactly one report is allowed. The line number is left open,
  // as edits to the source move it.
  EXPECT_TRUE(std::regex_match(out, std::regex("GL error at GlimvexNiceTextures\\.cpp:[0-9]+: invalid enumerant\n")))
      << out;
  EXPECT_NE((*sprites->multiTexNames)[1], 0u);
  EXPECT_EQ(level0(GL_TEXTURE_WIDTH), 32);
}

TEST_F(TexturesTest, ThePublishedManagerIsTheFrameLock) {
  // Published before any FrameLock is made, since the lock is reached through the table. The
  // fixture's TearDown resets the table while the sprites still exist, so the pointer does not
  // outlive them.
  table().textures = sprites.get();
  EXPECT_EQ(GlimvexNiceTextures::published(table()), sprites.get());
  {
    glimvex::FrameLock lock(table());
    // Recursive: a bug's step inside the controller's refresh may take it again.
    glimvex::FrameLock again(table());
    // Tried from another thread because the monitor is recursive: the owning thread would succeed
    // here. The join stays inside the block, so both locks are still held during the attempt.
    std::thread other([&] { EXPECT_FALSE(sprites->monitor().try_lock()); });
    other.join();
  }
  // With both locks released another thread can take the monitor, and must give it back itself, as
  // a mutex is unlocked by the thread that owns it.
  std::thread other([&] {
    ASSERT_TRUE(sprites->monitor().try_lock());
    sprites->monitor().unlock();
  });
  other.join();
}

}  // namespace
