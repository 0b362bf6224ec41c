// The text over the picture: the frame-rate meter, the text's pictures
// (Pango and Cairo), and the presenting surface that draws them, a flash and
// the camera's band over the frames but never into a snapshot.
#include <gtest/gtest.h>

#include <cstring>

#include "host/fps_overlay.h"
#include "host/text_picture.h"
#include "support.h"

using glimvex::host::RateMeter;

namespace {

TEST(HostRateMeter, CountsEventsPerSecond) {
  RateMeter m;
  EXPECT_EQ(m.rate(0), 0);
  // Ticks 0 to 80 fall at 0, 0.025, ... 2.0 seconds: 81 events but 80 intervals in 2 seconds,
  // hence 40 per second. Dividing the events by the time would give 40.5 and miss the tolerance.
  for (int i = 0; i <= 80; ++i) m.tick(i * 0.025);
  EXPECT_NEAR(m.rate(2.0), 40.0, 0.01);
}

TEST(HostRateMeter, FollowsAChangeOfPaceWithinASecond) {
  RateMeter m;
  double t = 0;
  for (int i = 0; i < 100; ++i) m.tick(t += 0.025);
  // The fast ticks take t to 2.5 s and these 30 slow ones add 2 s more. An average over the whole
  // run would give about 29, so the meter has to let go of old ticks.
  for (int i = 0; i < 30; ++i) m.tick(t += 1.0 / 15);
  EXPECT_NEAR(m.rate(t), 15.0, 0.5);
}

TEST(HostRateMeter, ASourceThatStoppedShowsNothing) {
  RateMeter m;
  // The last tick is at 1.9 s. Asked 0.1 s later the meter still has a rate; asked 8.1 s later it
  // must give exactly 0, the value rateLine turns into dashes.
  for (int i = 0; i < 20; ++i) m.tick(i * 0.1);
  EXPECT_GT(m.rate(2.0), 0);
  EXPECT_EQ(m.rate(10.0), 0);
}

// The text's pictures, without GL: Pango's sans with real descenders, sized
// for the window, a long line cut at its start.
namespace text {

using glimvex::host::TextPicture;

// The lowest row with a light pixel (text, not the dark box), or -1.
int lowestLitRow(const TextPicture& p) {
  for (int y = p.height - 1; y >= 0; --y)
    for (int x = 0; x < p.width; ++x)
      if (((p.pixels[static_cast<size_t>(y * p.width + x)] >> 8) & 0xFF) > 160) return y;
  return -1;
}

TEST(HostText, LettersWithDescendersReachBelowTheLine) {
  const int px = 24;
  const TextPicture plain = glimvex::host::noticeBox({"ooo aaa"}, px, 600);
  const TextPicture low = glimvex::host::noticeBox({"gpq jy,"}, px, 600);
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(plain.height, low.height) << "one line is one line high";
  const int a = lowestLitRow(plain), b = lowestLitRow(low);
  ASSERT_GE(a, 0);
  EXPECT_GE(b - a, px / 6) << "g, p, q and y end on the line: no descenders";
}

TEST(HostText, TheTextGrowsWithTheWindowAndALongLineKeepsToTheWidth) {
  EXPECT_LT(glimvex::host::textPixelSize(640, 360), glimvex::host::textPixelSize(1920, 1080));
  EXPECT_GE(glimvex::host::textPixelSize(64, 48), 9) << "still readable in a tiny window";
  const int small = glimvex::host::textPixelSize(640, 360), large = glimvex::host::textPixelSize(1920, 1080);
  EXPECT_GT(glimvex::host::noticeBox({"Keys:"}, large, 2000).height,
            glimvex::host::noticeBox({"Keys:"}, small, 2000).height);

  const std::string path = "/home/someone/Pictures/a/very/long/folder/name/glimvex-2026-12-24-101530.png";
  const TextPicture whole = glimvex::host::noticeBox({"Snapshot saved to", path}, 14, 4000);
  const TextPicture cut = glimvex::host::noticeBox({"Snapshot saved to", path}, 14, 300);
  EXPECT_GT(whole.width, 300);
  EXPECT_LE(cut.width, 300);
  EXPECT_EQ(cut.height, whole.height) << "cut, not wrapped onto more lines";
}

// The camera's band continues the no-camera picture's own background, so
// that over that picture only its words change.
TEST(HostText, TheCameraBandIsTheNoCameraPicturesBackground) {
  const hosttest::Picture noCam = hosttest::loadPicture(hosttest::sourceDir() + "/resources/noCam.png");
  ASSERT_FALSE(noCam.empty());
  const TextPicture band = glimvex::host::cameraNoticeBand("", "", noCam.width, noCam.height);
  const int top = glimvex::host::cameraNoticeTop(noCam.height);
  ASSERT_EQ(band.width, noCam.width);
  ASSERT_GT(band.height, noCam.height / 5);
  for (int y = 0; y < band.height; y += 7) {
    const uint32_t p = band.pixels[static_cast<size_t>(y * band.width + 4)];
    const unsigned char* q = noCam.at(4, top + y);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), q[0], 3) << y;
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), q[1], 3) << y;
    EXPECT_NEAR(static_cast<int>(p & 0xFF), q[2], 3) << y;
  }
  // The picture's own words lie within the band.
  const TextPicture titled = glimvex::host::cameraNoticeBand("Camera in use", "Another program is using it.",
                                                             noCam.width, noCam.height);
  EXPECT_GT(lowestLitRow(titled), 0);
  EXPECT_LT(lowestLitRow(titled), titled.height - 4) << "the words run off the band";
}

}  // namespace text

TEST(HostRateText, ShowsOneDecimalOrDashes) {
  // The value is rounded, not cut off: 39.96 becomes 40.0 where cutting would show 39.9.
  EXPECT_EQ(glimvex::host::rateLine("swarm", 39.96), "swarm 40.0 fps");
  EXPECT_EQ(glimvex::host::rateLine("camera", 14.94), "camera 14.9 fps");
  EXPECT_EQ(glimvex::host::rateLine("camera", 0), "camera --.- fps");
}

}  // namespace

#include <GL/gl.h>

#include "platform/gl/egl_surface.h"

namespace {

// Counts lit pixels of an RGBA frame (top row first) inside a rectangle.
long litIn(const std::vector<unsigned char>& px, int width, int x0, int y0, int x1, int y1) {
  // The rectangle is half open, x1 and y1 excluded, and must lie inside the frame, since nothing
  // is clipped here. Red alone decides, with a threshold of 128.
  long n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += px[(static_cast<size_t>(y) * width + x) * 4] > 128;
  return n;
}

TEST(HostRateDisplay, DrawsInTheBottomLeftCornerAndLeavesGLStateAlone) {
  std::string why;
  auto surface = glimvex::createOffscreenSurface(320, 240, &why);
  ASSERT_TRUE(surface) << why;
  ASSERT_TRUE(surface->makeCurrentContext());
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 768, 0, 480, -99000, 99000);
  glMatrixMode(GL_MODELVIEW);
  glViewport(0, 0, 100, 100);

  glBindTexture(GL_TEXTURE_2D, 0);
  const glimvex::host::TextPicture rates = glimvex::host::noticeBox({"camera 15.0 fps", "swarm 40.0 fps"}, 12, 300);
  glimvex::host::drawTextPicture(rates, glimvex::host::Corner::BottomLeft, 4, 320, 240);

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 100);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  GLdouble projection[16];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  EXPECT_NEAR(projection[0], 2.0 / 768, 1e-6);

  surface->flushBuffer();
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  ASSERT_TRUE(surface->readPixels(px, w, h));
  ASSERT_EQ(w, 320);
  // Two lines in the box's size, 4 pixels in from the bottom-left corner.
  EXPECT_GT(litIn(px, w, 0, h - 4 - rates.height, 4 + rates.width, h), 60);
  EXPECT_EQ(litIn(px, w, 4 + rates.width, 0, w, h), 0);
  EXPECT_EQ(litIn(px, w, 0, 0, w, h - 4 - rates.height), 0);
}

}  // namespace

namespace {

TEST(HostPresentingSurface, StandsInForTheSurfaceItWraps) {
  std::string why;
  auto inner = glimvex::createOffscreenSurface(200, 100, &why);
  ASSERT_TRUE(inner) << why;
  double now = 0;
  glimvex::host::PresentingSurface s(*inner, [&] { return now; });
  ASSERT_TRUE(s.makeCurrentContext());
  EXPECT_EQ(s.size().width, 200);
  EXPECT_EQ(s.size().height, 100);
  ASSERT_TRUE(inner->pixelConfig().has_value());
  ASSERT_TRUE(s.pixelConfig().has_value());
  EXPECT_EQ(s.pixelConfig()->index, inner->pixelConfig()->index);
  EXPECT_EQ(s.threadedDispatch(), inner->threadedDispatch());

  // Presented frames are counted and timed; nothing is drawn unless asked.
  for (int i = 0; i < 41; ++i) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    s.flushBuffer();
    now += 0.025;
  }
  EXPECT_EQ(s.framesPresented(), 41);
  EXPECT_NEAR(s.swarmRate(), 40.0, 0.01);
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  ASSERT_TRUE(s.readPixels(px, w, h));
  EXPECT_EQ(litIn(px, w, 0, 0, w, h), 0);

  s.setShowRates(true);
  s.setCameraRate([](double) { return 15.0; });
  glClear(GL_COLOR_BUFFER_BIT);
  s.flushBuffer();
  ASSERT_TRUE(s.readPixels(px, w, h));
  EXPECT_GT(litIn(px, w, 0, h - 40, 110, h), 40);
}

// A snapshot is the frame as the module drew it: the frame rates and the
// notice are drawn into the presented frame only, on real GL.
TEST(HostPresentingSurface, TheCapturedFrameHasNoneOfWhatItDrawsOverThePicture) {
  std::string why;
  auto inner = glimvex::createOffscreenSurface(320, 240, &why);
  ASSERT_TRUE(inner) << why;
  double now = 10;
  glimvex::host::PresentingSurface s(*inner, [&] { return now; });
  ASSERT_TRUE(s.makeCurrentContext());
  s.setShowRates(true);
  s.showNotice({"Snapshot saved to", "/tmp/glimvex-2026-12-24-101530.png"}, 2.0);
  EXPECT_TRUE(s.noticeShowing());
  // The module's picture: a dim grey square in the middle, alpha below 1.
  auto draw = [] {
    glClearColor(0, 0, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(140, 100, 40, 40);
    glClearColor(0.25f, 0.25f, 0.25f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  };
  int calls = 0;
  std::vector<unsigned char> shot;
  s.captureNextFrame([&](bool ok, std::vector<unsigned char>& rgba, int width, int height) {
    ++calls;
    EXPECT_TRUE(ok);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    shot = rgba;
  });
  draw();
  s.flushBuffer();
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(shot.size(), 320u * 240 * 4);
  long grey = 0, other = 0;
  for (size_t i = 0; i < shot.size(); i += 4) {
    EXPECT_EQ(shot[i + 3], 255) << "opaque, as on a screen";
    if (shot[i] == 0 && shot[i + 1] == 0 && shot[i + 2] == 0) continue;
    (shot[i] == 64 && shot[i + 1] == 64 && shot[i + 2] == 64 ? grey : other) += 1;
  }
  EXPECT_EQ(grey, 40 * 40);
  EXPECT_EQ(other, 0) << "something of the overlays went into the snapshot";

  // On screen both are there: the rates at the bottom, the notice at the top.
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  ASSERT_TRUE(s.readPixels(px, w, h));
  EXPECT_GT(litIn(px, w, 0, h - 40, 110, h), 40);
  EXPECT_GT(litIn(px, w, 0, 0, 300, 40), 40);
  // Only once; and the notice is gone after its time.
  now += 2.5;
  EXPECT_FALSE(s.noticeShowing());
  draw();
  s.flushBuffer();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(s.readPixels(px, w, h));
  EXPECT_EQ(litIn(px, w, 0, 0, w, 40), 0);
}

// A snapshot's flash and the camera's band are on screen, never in the
// captured frame; the flash fades out on its own, the band when cleared.
TEST(HostPresentingSurface, TheFlashAndTheCameraBandStayOutOfTheCapturedFrame) {
  std::string why;
  auto inner = glimvex::createOffscreenSurface(320, 240, &why);
  ASSERT_TRUE(inner) << why;
  double now = 5;
  glimvex::host::PresentingSurface s(*inner, [&] { return now; });
  ASSERT_TRUE(s.makeCurrentContext());
  auto black = [] {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  std::vector<unsigned char> shot, px;
  int w = 0, h = 0;
  // As the window does: the flash starts when the frame is taken.
  s.captureNextFrame([&](bool, std::vector<unsigned char>& rgba, int, int) {
    shot = rgba;
    s.flash();
  });
  s.setCameraNotice("Camera unplugged", "Plug it back in.");
  black();
  s.flushBuffer();
  ASSERT_EQ(shot.size(), 320u * 240 * 4);
  EXPECT_EQ(litIn(shot, 320, 0, 0, 320, 240), 0) << "the flash or the band went into the snapshot";
  ASSERT_TRUE(s.readPixels(px, w, h));
  EXPECT_GT(litIn(px, w, 0, 0, w, h), w * h * 9 / 10) << "no flash on screen";
  EXPECT_TRUE(s.flashing());

  // Past the flash: only the band's words are lit, inside the band.
  now += glimvex::host::PresentingSurface::kFlashSeconds + 0.01;
  black();
  s.flushBuffer();
  EXPECT_FALSE(s.flashing());
  ASSERT_TRUE(s.readPixels(px, w, h));
  const int top = glimvex::host::cameraNoticeTop(h);
  EXPECT_EQ(litIn(px, w, 0, 0, w, top), 0);
  EXPECT_GT(litIn(px, w, 0, top, w, h), 100) << "the camera's words are not on screen";
  EXPECT_EQ(s.cameraNoticeTitle(), "Camera unplugged");

  s.setCameraNotice("", "");
  black();
  s.flushBuffer();
  ASSERT_TRUE(s.readPixels(px, w, h));
  EXPECT_EQ(litIn(px, w, 0, 0, w, h), 0);
  EXPECT_EQ(s.cameraNoticeDetail(), "");
}

// The late frame tap behind --publish-camera: each frame comes a frame late,
// from the pixel buffer it was read into, as drawn (the rates, a notice, the
// camera's words and a snapshot's flash are not in it), rows bottom first.
TEST(HostPresentingSurface, TheLateFrameTapGetsEveryFrameAFrameLateWithoutTheOverlays) {
  std::string why;
  auto inner = glimvex::createOffscreenSurface(64, 48, &why);
  ASSERT_TRUE(inner) << why;
  double now = 10;
  glimvex::host::PresentingSurface s(*inner, [&] { return now; });
  ASSERT_TRUE(s.makeCurrentContext());
  s.setShowRates(true);
  s.showNotice({"Snapshot saved to", "/tmp/x.png"}, 100.0);
  s.setCameraNotice("Camera unplugged", "Plug it in again");
  s.flash();
  struct Got {
    int width, height;
    unsigned char bottomLeft[3], topLeft[3];
    long other;
  };
  std::vector<Got> got;
  s.setLateFrameTap([&](const unsigned char* rgba, int w, int h) {
    Got g{w, h, {rgba[0], rgba[1], rgba[2]}, {}, 0};
    const unsigned char* top = rgba + static_cast<size_t>(h - 1) * w * 4;
    std::memcpy(g.topLeft, top, 3);
    // Anything but the frame's two colours would be an overlay.
    for (int i = 0; i < w * h; ++i) {
      const unsigned char* p = rgba + static_cast<size_t>(i) * 4;
      const bool first = std::memcmp(p, g.bottomLeft, 3) == 0, second = std::memcmp(p, g.topLeft, 3) == 0;
      g.other += !first && !second;
    }
    got.push_back(g);
  });
  // Frame n: its bottom half one grey (n * 20), its top half white.
  auto draw = [](int n, int w, int h) {
    glViewport(0, 0, w, h);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, w, h / 2);
    glClearColor(n * 20 / 255.0f, n * 20 / 255.0f, n * 20 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  };
  for (int n = 1; n <= 4; ++n) {
    draw(n, 64, 48);
    s.flushBuffer();
  }
  ASSERT_EQ(got.size(), 3u) << "the last frame is still on its way";
  ASSERT_TRUE(s.flashing());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].width, 64);
    EXPECT_EQ(got[i].height, 48);
    EXPECT_EQ(got[i].bottomLeft[0], (i + 1) * 20) << "frame " << i + 1 << ", bottom row first";
    EXPECT_EQ(got[i].topLeft[0], 255);
    EXPECT_EQ(got[i].other, 0) << "something drawn over the picture went into frame " << i + 1;
  }
  // On screen the overlays are there: colours of neither half.
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  ASSERT_TRUE(s.readPixels(px, w, h));
  long overlaid = 0;
  for (size_t i = 0; i < px.size(); i += 4)
    overlaid += !(px[i] == 80 && px[i + 1] == 80 && px[i + 2] == 80) && !(px[i] == 255 && px[i + 1] == 255);
  EXPECT_GT(overlaid, 50);

  // Without a tap nothing more comes; with one again, it starts afresh.
  s.setLateFrameTap(nullptr);
  draw(5, 64, 48);
  s.flushBuffer();
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
