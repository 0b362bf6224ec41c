// Keeping the picture's proportions: the picture is cropped to the window's
// shape inside the pipeline, before it is scaled to 200 x 150.
#include <gtest/gtest.h>

#include "camera/GlimvexVideoInput.h"
#include "open_camera.h"
#include "support.h"

namespace {

using camtest::pixelAt;
using camtest::Rgb;

constexpr Rgb kBlue{0, 0, 255}, kGreen{0, 200, 0}, kRed{255, 0, 0};

struct CropCase {
  const char* name;
  int pictureWidth, pictureHeight;  // bands of blue and red along the edges that a crop would take
  int cropWidth, cropHeight;        // the window's shape; 0 = keep-aspect off
  Rgb topLeft, bottomRight;         // frame pixels (0, 0) and (199, 149)
  Rgb leftMiddle, topMiddle;        // (0, 75) and (100, 0)
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class CropTest : public camtest::ConfigHomeTest, public testing::WithParamInterface<CropCase> {};

// A 4:3 picture gets bands at its top and bottom, a 16:9 one at its sides,
// each a little narrower than what cropping to the other shape takes away.
void writeBandedPicture(const std::string& path, int w, int h) {
  const bool wide = w * 3 > h * 4;
  camtest::writePng(path, w, h, [&](int x, int y) {
    if (wide) {
      const int band = (w - h * 4 / 3) / 2 - 20;
      return x < band ? kBlue : x >= w - band ? kRed : kGreen;
    }
    const int band = (h - w * 9 / 16) / 2 - 10;
    return y < band ? kBlue : y >= h - band ? kRed : kGreen;
  });
}

void expectNear(Rgb got, Rgb want, const char* where) {
  EXPECT_NEAR(got.r, want.r, 12) << where;
  EXPECT_NEAR(got.g, want.g, 12) << where;
  EXPECT_NEAR(got.b, want.b, 12) << where;
}

TEST_P(CropTest, FramePixels) {
  const CropCase& c = GetParam();
  const std::string path = dir_.file("picture.png");
  writeBandedPicture(path, c.pictureWidth, c.pictureHeight);
  glimvex::CameraOptions o;
  o.source = path;
  o.cropWidth = c.cropWidth;
  o.cropHeight = c.cropHeight;
  auto cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
  EXPECT_EQ(cam->grabber()->crops(), c.cropWidth > 0);
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  expectNear(pixelAt(frame->bitmapData(), 0, 0), c.topLeft, "top left");
  expectNear(pixelAt(frame->bitmapData(), 199, 149), c.bottomRight, "bottom right");
  expectNear(pixelAt(frame->bitmapData(), 0, 75), c.leftMiddle, "left middle");
  expectNear(pixelAt(frame->bitmapData(), 100, 0), c.topMiddle, "top middle");
  expectNear(pixelAt(frame->bitmapData(), 100, 75), kGreen, "centre");
  cam->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CropTest,
    testing::Values(
        // 4:3 camera, 16:9 window: the top and bottom go, the bands with them.
        CropCase{"camera4x3_window16x9", 640, 480, 1920, 1080, kGreen, kGreen, kGreen, kGreen},
        // 4:3 camera, 4:3 window: nothing to crop.
        CropCase{"camera4x3_window4x3", 640, 480, 800, 600, kBlue, kRed, kGreen, kBlue},
        // Off: the whole picture, stretched as it always was.
        CropCase{"camera4x3_off", 640, 480, 0, 0, kBlue, kRed, kGreen, kBlue},
        // 16:9 camera, 4:3 window: the sides go.
        CropCase{"camera16x9_window4x3", 1280, 720, 1024, 768, kGreen, kGreen, kGreen, kGreen},
        CropCase{"camera16x9_off", 1280, 720, 0, 0, kBlue, kRed, kBlue, kGreen}),
    [](const testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class LiveCropTest : public camtest::ConfigHomeTest {};

// A running pipeline follows the window when it changes shape, and turning
// the crop to 0:1 gives the whole picture back.
TEST_F(LiveCropTest, ACropFollowsTheWindowWhileTheVideoRuns) {
  // 640 x 480 with blue bands of 40 rows at top and bottom, looping.
  const std::string path = dir_.file("banded.webm");
  camtest::runPipeline(
      "videotestsrc num-buffers=30 pattern=green ! video/x-raw,width=640,height=400,framerate=30/1 ! "
      "videobox top=-40 bottom=-40 fill=blue ! vp8enc deadline=1 ! webmmux ! filesink location=\"" + path + "\"");
  glimvex::CameraOptions o;
  o.source = path;
  o.cropWidth = 800;
  o.cropHeight = 600;
  auto cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
  auto topIs = [&](Rgb want) {
    for (int i = 0; i < 400; ++i) {
      auto frame = cam->getImage();
      const Rgb got = pixelAt(frame->bitmapData(), 100, 0);
      if (std::abs(got.r - want.r) < 40 && std::abs(got.g - want.g) < 60 && std::abs(got.b - want.b) < 60)
        return true;
      g_usleep(10 * 1000);
    }
    return false;
  };
  EXPECT_TRUE(topIs({0, 0, 255})) << "4:3: the bands stay";
  cam->setCropAspect(1920, 1080);
  EXPECT_TRUE(topIs({0, 255, 0})) << "16:9: the bands are cropped away";
  cam->setCropAspect(0, 1);
  EXPECT_TRUE(topIs({0, 0, 255})) << "off: the whole picture again";
  cam->stop();
  cam->setCropAspect(16, 9);  // after the stop: nothing left to set, nothing breaks
}

}  // namespace
