// Images, focus and bitmap capture, the PNG writer, and drawing a picture
// into the current surface.
#include <GL/gl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/media/png_writer.h"
#include "platform/core/resources.h"
#include "gl_support.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Px = std::array<unsigned char, 4>;

// A file in the running test's own temporary folder, made at its first use
// in that test; the folder goes when the next test makes its own, and the
// last one at exit.
fs::path scratch(const std::string& name) {
  // Both statics outlive the call, so several scratch() calls in one test share a folder. Each
  // test has its own TestInfo object for the whole run, which makes comparing pointers enough.
  static std::unique_ptr<testcommon::TempDir> dir;
  static const ::testing::TestInfo* owner = nullptr;
  const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!dir || owner != running) {
    // Removes the old folder before the new one is made; a plain assignment would build the new
    // one first and have both for a moment.
    dir.reset();
    dir = std::make_unique<testcommon::TempDir>("glimvex-platform");
    owner = running;
  }
  return fs::path(dir->path()) / name;
}

// A set, because the order in which directory_iterator visits entries is unspecified.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// --------------------------------------------------------------- loading

TEST(ImageLoading, TheSpritesDecodeAsRGBA) {
  for (const char* name : {"c0", "circle", "square"}) {
    auto image = glimvex::Image::initWithContentsOfFile(glimvex::pathForResource(name, "png"));
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(image->size().width, 64);
    EXPECT_EQ(image->size().height, 64);
    EXPECT_EQ(image->representation()->samplesPerPixel(), 4);
    EXPECT_FALSE(image->representation()->isPlanar());
  }
}

TEST(ImageLoading, MissingOrBrokenFilesGiveANullImageAndSayWhy) {
  const fs::path broken = scratch("broken.png");
  // The PNG signature is right but no image data follows, so this case fails later than the plain
  // text one. The temporary stream closes at the end of the statement, so the bytes are on disk
  // before the load.
  std::ofstream(broken) << "\x89PNG\r\n\x1a\n but nothing else";
  const fs::path text = scratch("notes.png");
  std::ofstream(text) << "not a picture at all";
  for (const std::string& path : {std::string(), scratch("missing.png").string(), broken.string(), text.string()}) {
    // A new capture for each path, so that the count of one line applies to that path alone.
    platformtest::LogCapture log;
    EXPECT_EQ(glimvex::Image::initWithContentsOfFile(path), nullptr) << path;
    ASSERT_EQ(log.lines.size(), 1u) << path;
    EXPECT_NE(log.lines[0].find("Cannot load"), std::string::npos) << log.lines[0];
  }
}

TEST(ImageLoading, AnOpaquePictureKeepsThreeSamples) {
  const fs::path path = scratch("opaque.png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 5, 3);
  // The colour is packed as RRGGBBAA. This pixbuf has no alpha channel, so the last byte is
  // ignored, leaving 0x33, 0x66 and 0x99 for the samples.
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  auto image = glimvex::Image::initWithContentsOfFile(path.string());
  ASSERT_NE(image, nullptr);
  const glimvex::Bitmap& rep = *image->representation();
  EXPECT_EQ(rep.samplesPerPixel(), 3);
  // 5 pixels of 3 samples are 15 bytes; rows padded to a multiple of four would take 16.
  EXPECT_EQ(rep.bytesPerRow(), 15) << "rows without gaps";
  EXPECT_EQ(rep.sample(4, 2, 0), 0x33);
  EXPECT_EQ(rep.sample(4, 2, 2), 0x99);
}

// -------------------------------------------------------- focus and capture

std::shared_ptr<glimvex::Image> quadrants(int w, int h) {
  // Top left red, top right green, bottom left blue, bottom right white.
  return platformtest::makeImage(w, h, 4, false, [w, h](int x, int y) {
    // Here y counts down from the top row. For 64 x 48 the quarters meet at column 32 and row 24.
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom) return right ? Px{0, 255, 0, 255} : Px{255, 0, 0, 255};
    return right ? Px{255, 255, 255, 255} : Px{0, 0, 255, 255};
  });
}

TEST(ImageCapture, ScaledTo32TopRowFirst) {
  auto image = quadrants(64, 48);
  // Without this the new size would enlarge or shrink only the canvas and leave the pixels at
  // their own scale, as the next test shows.
  image->setScalesWhenResized(true);
  image->setSize(glimvex::Size{32, 32});
  // The capture reads from whichever image holds the focus, so it has to stand between lockFocus
  // and unlockFocus.
  image->lockFocus();
  auto bitmap = glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, 32, 32));
  image->unlockFocus();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixelsWide(), 32);
  EXPECT_EQ(bitmap->pixelsHigh(), 32);
  EXPECT_EQ(bitmap->samplesPerPixel(), 4);
  EXPECT_FALSE(bitmap->isPlanar());
  EXPECT_EQ(bitmap->bytesPerRow(), 128);
  const unsigned char* d = bitmap->bitmapData();
  EXPECT_EQ(d[0], 255);              // first byte: the top left pixel, red
  // Offsets are row * 128 + column * 4 + channel, with 128 = 32 pixels * 4 bytes. This one is row
  // 0, column 31, channel 1; 31 * 128 starts the bottom row.
  EXPECT_EQ(d[31 * 4 + 1], 255);     // top right green
  EXPECT_EQ(d[31 * 128 + 2], 255);   // bottom left blue
  EXPECT_EQ(d[31 * 128 + 31 * 4], 255);
  EXPECT_EQ(d[31 * 128 + 31 * 4 + 1], 255);
}

TEST(ImageCapture, WithoutScalingThePictureSitsAtTheBottomLeft) {
  auto image = quadrants(4, 4);
  image->setSize(glimvex::Size{8, 8});
  image->lockFocus();
  auto bitmap = glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, 8, 8));
  image->unlockFocus();
  ASSERT_NE(bitmap, nullptr);
  // The 4 x 4 picture keeps its size on the 8 x 8 canvas and fills columns 0 to 3 of rows 4 to 7,
  // counted from the top. Channel 3 is alpha, so 0 means that nothing was drawn there.
  EXPECT_EQ(bitmap->sample(0, 0, 3), 0) << "top left is empty";
  EXPECT_EQ(bitmap->sample(0, 4, 0), 255) << "the picture's top left pixel";
  EXPECT_EQ(bitmap->sample(3, 7, 2), 255) << "its bottom left quarter";
  EXPECT_EQ(bitmap->sample(7, 7, 3), 0) << "bottom right is empty";
}

TEST(ImageCapture, ARectangleOfTheFocusCountsFromTheBottom) {
  auto image = quadrants(8, 8);
  image->lockFocus();
  // The rectangle's y counts up from the bottom, while sample() counts rows down from the top: y 0
  // with height 4 takes the lower half.
  auto bottomRight = glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(4, 0, 4, 4));
  // Covers columns 6 to 9 and heights 6 to 9 of an image that ends at 7. Its top row is height 9,
  // so only rows 2 and 3, columns 0 and 1, lie inside; sample (2, 2) is column 8 and falls
  // outside.
  auto beyond = glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(6, 6, 4, 4));
  image->unlockFocus();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bottomRight->sample(x, y, 1), 255);  // white quarter
  EXPECT_EQ(beyond->sample(0, 2, 1), 255) << "inside: the top right green";
  EXPECT_EQ(beyond->sample(2, 2, 3), 0) << "outside the focus: transparent";
}

TEST(ImageCapture, NeedsAFocusAndFocusNests) {
  EXPECT_EQ(glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, 1, 1)), nullptr);
  auto red = platformtest::makeImage(2, 2, 4, false, [](int, int) { return Px{255, 0, 0, 255}; });
  auto blue = platformtest::makeImage(2, 2, 4, false, [](int, int) { return Px{0, 0, 255, 255}; });
  red->lockFocus();
  blue->lockFocus();
  // The latest lock wins, so blue is captured while red waits beneath it. Unlocking in reverse
  // order brings red back, and after the last unlock a capture gives null again.
  EXPECT_EQ(glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, 1, 1))->sample(0, 0, 2), 255);
  blue->unlockFocus();
  EXPECT_EQ(glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, 1, 1))->sample(0, 0, 0), 255);
  red->unlockFocus();
  EXPECT_EQ(glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, 1, 1)), nullptr);
}

TEST(ImageCapture, OtherLayoutsAreKeptWhenScaled) {
  // The three columns hold 0, 100 and 200. The remaining members of Px are zero and go unused,
  // since the image has one sample per pixel.
  auto grey = platformtest::makeImage(3, 3, 1, false, [](int x, int) { return Px{static_cast<unsigned char>(x * 100)}; });
  grey->setScalesWhenResized(true);
  grey->setSize(glimvex::Size{6, 6});
  grey->lockFocus();
  auto bitmap = glimvex::Bitmap::initWithFocusedViewRect(glimvex::makeRect(0, 0, 6, 6));
  grey->unlockFocus();
  EXPECT_EQ(bitmap->samplesPerPixel(), 1);
  EXPECT_EQ(bitmap->sample(0, 0, 0), 0);
  // Doubling from 3 to 6 makes the last column come from source column 2, whose value is 2 * 100.
  EXPECT_EQ(bitmap->sample(5, 5, 0), 200);
}

// -------------------------------------------------------------- PNG writer

TEST(PngWriter, WritesTopRowFirstAndReadsBackTheSame) {
  const int w = 5, h = 3;
  std::vector<unsigned char> rgba(w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    // i runs to 14, so the values stay within a byte: at most 140 here and 114 for alpha. Each
    // pixel differs from the others, so a flipped or shifted picture cannot compare equal.
    rgba[i * 4 + 0] = static_cast<unsigned char>(i * 10);
    rgba[i * 4 + 1] = static_cast<unsigned char>(255 - i);
    rgba[i * 4 + 2] = static_cast<unsigned char>(i < w ? 255 : 0);  // top row blue
    rgba[i * 4 + 3] = static_cast<unsigned char>(100 + i);
  }
  const fs::path path = scratch("frame.png");
  std::string error;
  ASSERT_TRUE(glimvex::writePNG(path.string(), rgba.data(), w, h, &error)) << error;
  auto image = glimvex::Image::initWithContentsOfFile(path.string());
  ASSERT_NE(image, nullptr);
  const glimvex::Bitmap& rep = *image->representation();
  ASSERT_EQ(rep.samplesPerPixel(), 4);
  ASSERT_EQ(rep.byteCount(), rgba.size());
  // The size check above must stop the test first, because std::equal reads as many bytes from the
  // bitmap as rgba holds. With alpha below 255 throughout, exact equality also shows that the
  // colours were not multiplied by alpha.
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), rep.bitmapData()));
}

TEST(PngWriter, FailuresSayWhyAndLeaveTheOldFile) {
  const fs::path path = scratch("keep.png");
  const unsigned char px[4] = {1, 2, 3, 4};
  ASSERT_TRUE(glimvex::writePNG(path.string(), px, 1, 1));
  const auto before = fs::file_size(path);
  std::string error;
  EXPECT_FALSE(glimvex::writePNG(path.string(), px, 0, 1, &error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
  // Missing parent folders are not created; the listing at the end would show no-such-dir if they
  // were.
  EXPECT_FALSE(glimvex::writePNG((scratch("no-such-dir") / "x" / "f.png").string(), px, 1, 1, &error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
  // A folder in the way: the picture is written to a temporary file beside it
  // (GLib names those <name>.XXXXXX), which cannot take the folder's place.
  const fs::path folder = scratch("folder.png");
  fs::create_directory(folder);
  EXPECT_FALSE(glimvex::writePNG(folder.string(), px, 1, 1, &error));
  EXPECT_NE(error.find("folder.png"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(folder));
  // The size stands in for the content: the failed writes must not have truncated or removed the
  // first picture.
  EXPECT_EQ(fs::file_size(path), before);
  // Nothing else is left beside them, whatever a temporary file was called.
  EXPECT_EQ(filesIn(path.parent_path()), (std::set<std::string>{"keep.png", "folder.png"}));
}

// ---------------------------------------------------- drawing into a surface

using platformtest::OffscreenTest;

TEST_F(OffscreenTest, AnImageIsDrawnStretchedAndBlendedIntoARect) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // With blending off these factors have no effect yet. They are set so that the checks at the end
  // can tell whether drawImageInRect restores them.
  glBlendFunc(GL_ONE, GL_ZERO);
  auto picture = quadrants(4, 4);
  const glimvex::Size canvas{static_cast<float>(kWidth), static_cast<float>(kHeight)};
  // Left half of the canvas, fully; right half at half strength.
  glimvex::drawImageInRect(*picture, glimvex::makeRect(0, 0, kWidth / 2.0f, kHeight), canvas, 1.0f);
  glimvex::drawImageInRect(*picture, glimvex::makeRect(kWidth / 2.0f, 0, kWidth / 2.0f, kHeight), canvas, 0.5f);
  surface().flushBuffer();
  const platformtest::Picture p = platformtest::readBack(surface());
  // The left copy is 192 x 240, so its quarters are 96 x 120 and (20, 20) lies well inside the red
  // one. Picture rows count from the top.
  EXPECT_GT(p.at(20, 20)[0], 250);          // top left quarter of the left copy: red
  EXPECT_GT(p.at(20, kHeight - 20)[2], 250);  // its bottom left: blue
  const unsigned char* faded = p.at(kWidth / 2 + 20, 20);
  // Red at half strength over black is 255 * 0.5 = 127.5; the tolerance of 3 covers rounding.
  EXPECT_NEAR(faded[0], 128, 3);
  EXPECT_EQ(faded[1], 0);
  // The GL state around it is put back.
  GLint src = 0;
  glGetIntegerv(GL_BLEND_SRC, &src);
  EXPECT_EQ(src, GL_ONE);
  // SetUp switched both off before the test, so finding either enabled means that the drawing left
  // it on.
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

}  // namespace
