// The offscreen EGL surface and the pixel format chooser.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "platform/gl/egl_surface.h"
#include "platform/gl/pixel_format.h"
#include "gl_support.h"

namespace {

using glimvex::GLConfigInfo;

TEST(PixelFormatAttributes, TheSwarmsListReadsAsItsParts) {
  // Two zeros close the list: the first is a word's value and the second ends it, so a parser that
  // stopped at the first zero it met would lose the depth. A size the list does not name stays at
  // -1, as alphaSize shows, which keeps "not asked for" apart from a requested 0.
  const glimvex::PixelFormatAttribute raw[] = {73, 5, 72, 8, 32, 12, 0, 0};
  const auto r = glimvex::parsePixelFormatAttributes(raw);
  EXPECT_TRUE(r.accelerated);
  EXPECT_TRUE(r.doubleBuffer);
  EXPECT_TRUE(r.noRecovery);
  EXPECT_EQ(r.colorSize, 32);
  EXPECT_EQ(r.depthSize, 0) << "a value, not the end of the list";
  EXPECT_EQ(r.alphaSize, -1);
}

TEST(PixelFormatAttributes, UnknownWordsAndTheirValuesAreSkipped) {
  // If the value after Samples were not skipped, the 5 would read as the double buffer word. The
  // 999 takes no value with it here: if it did, it would swallow the depth word and the 24 would
  // be lost.
  const glimvex::PixelFormatAttribute raw[] = {glimvex::kPixelFormatSamples,   5, 999,
                                               glimvex::kPixelFormatDepthSize, 24, 0};
  const auto r = glimvex::parsePixelFormatAttributes(raw);
  EXPECT_FALSE(r.doubleBuffer) << "the 5 was Samples' value";
  EXPECT_EQ(r.depthSize, 24);
  // A null list is valid input and parses as a request with nothing set.
  EXPECT_FALSE(glimvex::parsePixelFormatAttributes(nullptr).accelerated);
}

GLConfigInfo config(int r, int g, int b, int a, int depth, bool doubleBuffer, bool accelerated) {
  GLConfigInfo c;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.alpha = a;
  c.depth = depth;
  c.doubleBuffer = doubleBuffer;
  c.accelerated = accelerated;
  return c;
}

struct ChoiceCase {
  const char* name;
  // In the driver's order, which decides between equally good configs.
  std::vector<GLConfigInfo> configs;
  // An index into configs, or -1 when there is nothing to choose from.
  int expected;
};

class ConfigChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ConfigChoice, PicksTheClosestAndNeverRequiresAcceleration) {
  const auto request = glimvex::parsePixelFormatAttributes(glimvex::kStandardPixelFormat);
  EXPECT_EQ(glimvex::chooseConfig(request, GetParam().configs), GetParam().expected);
}

// Most cases put the expected config second, so keeping the first one fails them. Acceleration
// outranks double buffering and depth together: the single-buffered hardware config with 24 depth
// bits wins. Double buffering in turn outranks a missing depth buffer. Both 10+10+10+2 and 8+8+8+8
// make 32 bits, so the total size alone cannot separate that pair.
INSTANTIATE_TEST_SUITE_P(
    Configs, ConfigChoice,
    ::testing::Values(
        ChoiceCase{"none_at_all", {}, -1},
        ChoiceCase{"only_software", {config(8, 8, 8, 8, 0, true, false)}, 0},
        ChoiceCase{"eight_bit_beats_ten_bit", {config(10, 10, 10, 2, 0, true, true), config(8, 8, 8, 8, 0, true, true)}, 1},
        ChoiceCase{"no_depth_preferred", {config(8, 8, 8, 8, 24, true, true), config(8, 8, 8, 8, 0, true, true)}, 1},
        ChoiceCase{"double_buffer_preferred", {config(8, 8, 8, 8, 0, false, true), config(8, 8, 8, 8, 24, true, true)}, 1},
        ChoiceCase{"hardware_preferred", {config(8, 8, 8, 8, 0, true, false), config(8, 8, 8, 8, 24, false, true)}, 1},
        ChoiceCase{"colour_size_nearest", {config(5, 6, 5, 0, 0, true, true), config(8, 8, 8, 0, 0, true, true)}, 1},
        ChoiceCase{"ties_keep_the_drivers_order", {config(8, 8, 8, 8, 0, true, true), config(8, 8, 8, 8, 0, true, true)}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OffscreenSurface, DrawsAndReadsBackTopRowFirst) {
  std::string error;
  auto surface = glimvex::createOffscreenSurface(64, 40, &error);
  ASSERT_NE(surface, nullptr) << error;
  EXPECT_EQ(surface->size().width, 64);
  EXPECT_EQ(surface->size().height, 40);
  ASSERT_TRUE(surface->makeCurrentContext());
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  EXPECT_NE(version.find("Compatibility"), std::string::npos) << version;
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // GL counts rows from the bottom, so its rows 30 to 39 of 40 are the picture's rows 0 to 9.
  // Pixel (63, 9) is therefore the last red one and (0, 10) the first blue one below it.
  glScissor(0, 30, 64, 10);  // GL's top ten rows
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  surface->flushBuffer();
  platformtest::Picture p = platformtest::readBack(*surface);
  ASSERT_EQ(p.width, 64);
  ASSERT_EQ(p.height, 40);
  EXPECT_EQ(p.at(0, 0)[0], 255);
  EXPECT_EQ(p.at(63, 9)[0], 255);
  EXPECT_EQ(p.at(0, 10)[2], 255);
  EXPECT_EQ(p.at(0, 10)[0], 0);
  const auto config = surface->pixelConfig();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->red, 8);
  EXPECT_EQ(config->alpha, 8);
  EXPECT_EQ(config->depth, 0);
}

TEST(OffscreenSurface, SurfacesShareTheDisplayAndOutliveEachOther) {
  std::string error;
  auto a = glimvex::createOffscreenSurface(8, 8, &error);
  auto b = glimvex::createOffscreenSurface(8, 8, &error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a.reset();  // must not end b's context
  // Both surfaces use one EGL display, so terminating it together with the first surface would
  // take the second one's context too.
  ASSERT_TRUE(b->makeCurrentContext());
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(platformtest::readBack(*b).at(3, 3)[1], 255);
}

TEST(OffscreenSurface, AnEmptySizeIsRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(glimvex::createOffscreenSurface(0, 10, &error), nullptr);
  // The reason quotes the size as width x height, here 0 by 10.
  EXPECT_NE(error.find("0x10"), std::string::npos) << error;
}

}  // namespace
