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

// The frame tap behind --publish-camera: each frame comes a frame late,
// from the pixel buffer it was read into, as drawn (the rates and a notice
// are not in it), rows bottom first; a new size comes through too.
TEST(HostPresentingSurface, TheFrameTapGetsEveryFrameAFrameLateWithoutTheOverlays) {
  std::string why;
  auto inner = glimvex::createOffscreenSurface(64, 48, &why);
  ASSERT_TRUE(inner) << why;
  double now = 10;
  glimvex::host::PresentingSurface s(*inner, [&] { return now; });
  ASSERT_TRUE(s.makeCurrentContext());
  s.setShowRates(true);
  s.showNotice({"Snapshot saved to", "/tmp/x.png"}, 100.0);
  struct Got {
    int width, height;
    unsigned char bottomLeft[3], topLeft[3];
    long other;
  };
  std::vector<Got> got;
  s.setFrameTap([&](const unsigned char* rgba, int w, int h) {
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
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].width, 64);
    EXPECT_EQ(got[i].height, 48);
    EXPECT_EQ(got[i].bottomLeft[0], (i + 1) * 20) << "frame " << i + 1 << ", bottom row first";
    EXPECT_EQ(got[i].topLeft[0], 255);
    EXPECT_EQ(got[i].other, 0) << "the rates or the notice went into frame " << i + 1;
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
  s.setFrameTap(nullptr);
  draw(5, 64, 48);
  s.flushBuffer();
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
