// The frame-rate display: its meter, its font and its text.
#include <gtest/gtest.h>

#include <cstring>

#include "host/fps_overlay.h"

using glimvex::host::RateMeter;

namespace {

TEST(HostRateMeter, CountsEventsPerSecond) {
  RateMeter m;
  EXPECT_EQ(m.rate(0), 0);
  for (int i = 0; i <= 80; ++i) m.tick(i * 0.025);
  EXPECT_NEAR(m.rate(2.0), 40.0, 0.01);
}

TEST(HostRateMeter, FollowsAChangeOfPaceWithinASecond) {
  RateMeter m;
  double t = 0;
  for (int i = 0; i < 100; ++i) m.tick(t += 0.025);
  for (int i = 0; i < 30; ++i) m.tick(t += 1.0 / 15);
  EXPECT_NEAR(m.rate(t), 15.0, 0.5);
}

TEST(HostRateMeter, ASourceThatStoppedShowsNothing) {
  RateMeter m;
  for (int i = 0; i < 20; ++i) m.tick(i * 0.1);
  EXPECT_GT(m.rate(2.0), 0);
  EXPECT_EQ(m.rate(10.0), 0);
}

TEST(HostFont, EveryPrintableCharacterHasItsOwnGlyph) {
  const unsigned char* blank = glimvex::host::glyphRows(' ');
  for (char c = '!'; c <= '~'; ++c) {
    const unsigned char* rows = glimvex::host::glyphRows(c);
    bool lit = false;
    for (int r = 0; r < glimvex::host::kGlyphHeight; ++r) {
      EXPECT_EQ(rows[r] & ~0x1F, 0) << "glyph '" << c << "' is wider than 5 columns";
      lit |= rows[r] != 0;
    }
    EXPECT_TRUE(lit) << "glyph '" << c << "' is blank";
    EXPECT_NE(rows, blank) << c;
    for (char d = '!'; d < c; ++d)
      EXPECT_NE(std::memcmp(rows, glimvex::host::glyphRows(d), glimvex::host::kGlyphHeight), 0) << c << " and " << d;
  }
  for (char c : {'\t', '\x7f', '\x80', '\xe9'}) EXPECT_EQ(glimvex::host::glyphRows(c), blank) << int(c);
}

TEST(HostNotice, ALineTooLongKeepsItsEnd) {
  using glimvex::host::fitLines;
  // 640 pixels at scale 1: (640 - 12) / 6 = 104 characters.
  const std::string path = "/home/someone/" + std::string(100, 'x') + "/glimvex-2026-12-24-101530.png";
  const std::vector<std::string> fitted = fitLines({"Snapshot saved to", path}, 640, 1);
  ASSERT_EQ(fitted.size(), 2u);
  EXPECT_EQ(fitted[0], "Snapshot saved to");
  EXPECT_EQ(fitted[1].size(), 104u);
  EXPECT_EQ(fitted[1].substr(0, 3), "...");
  EXPECT_EQ(fitted[1].substr(fitted[1].size() - 30), "/glimvex-2026-12-24-101530.png");
  EXPECT_EQ(fitLines({path}, 1280, 2)[0], fitted[1]);  // the same room at twice the size
  EXPECT_EQ(fitLines({"Snapshot saved to"}, 120, 1)[0], "Snapshot saved to");
}

TEST(HostFont, DigitsAreAllDifferent) {
  for (char a = '0'; a <= '9'; ++a) {
    for (char b = a + 1; b <= '9'; ++b) {
      EXPECT_NE(std::memcmp(glimvex::host::glyphRows(a), glimvex::host::glyphRows(b), glimvex::host::kGlyphHeight), 0)
          << a << " and " << b;
    }
  }
}

TEST(HostRateText, ShowsOneDecimalOrDashes) {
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

  glimvex::host::drawTextLines({"camera 15.0 fps", "swarm 40.0 fps"}, 320, 240, 1);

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
  // Two lines of 5x7 glyphs: about 100 x 20 pixels above the bottom edge.
  EXPECT_GT(litIn(px, w, 0, h - 30, 110, h), 100);
  EXPECT_EQ(litIn(px, w, 120, 0, w, h), 0);
  EXPECT_EQ(litIn(px, w, 0, 0, w, h - 40), 0);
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
  EXPECT_GT(litIn(px, w, 0, h - 30, 110, h), 100);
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
  EXPECT_GT(litIn(px, w, 0, h - 30, 110, h), 100);
  EXPECT_GT(litIn(px, w, 0, 0, 220, 30), 100);
  // Only once; and the notice is gone after its time.
  now += 2.5;
  EXPECT_FALSE(s.noticeShowing());
  draw();
  s.flushBuffer();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(s.readPixels(px, w, h));
  EXPECT_EQ(litIn(px, w, 0, 0, w, 30), 0);
}

}  // namespace
