/*
 * Measures event rates and draws them as bitmap text over a frame just before it is presented.
 * PresentingSurface wraps another surface: each flushBuffer records a tick in its RateMeter, draws
 * the lines if they are switched on, then flushes the inner surface. rateLine makes the text, and
 * drawTextLines paints it with the small built-in font in fixed-function OpenGL, so a context must
 * be current when the overlay is shown.
 */
#include "host/fps_overlay.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

namespace glimvex::host {

// With ticks at 0, 0.5, 1.0 and 1.6 s, the last one drops 0, because 0.5 is already 1.1 s old, and
// keeps 0.5, because 1.0 is not. Times must not run backwards, and two events remain however old
// they are.
void RateMeter::tick(double now) {
  times_.push_back(now);
  // Keep a little more than a second, so that the oldest kept event bounds it.
  while (times_.size() > 2 && now - times_[1] > 1.0) times_.erase(times_.begin());
}

double RateMeter::rate(double now) const {
  if (times_.size() < 2) return 0;
  // A source that stopped delivering shows 0 rather than its old rate.
  if (now - times_.back() > 2.0) return 0;
  const double span = times_.back() - times_.front();
  // Counts intervals, not events: 0.5, 1.0 and 1.6 give 2 / 1.1, about 1.8. Events that all share
  // one time have no span and give 0 instead of a division by zero.
  return span > 0 ? static_cast<double>(times_.size() - 1) / span : 0;
}

namespace {

struct Glyph {
  char c;
  unsigned char rows[kGlyphHeight];
};

// The blank must stay first, as glyphRows falls back to entry 0. A new label needs its letters
// here, or they appear as gaps.
constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {'a', {0, 0, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'c', {0, 0, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'e', {0, 0, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'m', {0, 0, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'p', {0, 0, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
    {'r', {0, 0, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'s', {0, 0, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    {'w', {0, 0, 0x11, 0x11, 0x15, 0x15, 0x0A}},
};

constexpr int kAdvance = kGlyphWidth + 1;  // one blank column between glyphs
// Glyph height plus three blank rows between lines.
constexpr int kLineStep = kGlyphHeight + 3;

void quad(float x0, float y0, float x1, float y1) {
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
}

}  // namespace

const unsigned char* glyphRows(char c) {
  for (const Glyph& g : kFont) {
    if (g.c == c) return g.rows;
  }
  return kFont[0].rows;
}

std::string rateLine(const char* what, double rate) {
  char number[32];
  // 29.97 is shown as "30.0"; a rate of 0, meaning unknown or stopped, becomes dashes.
  if (rate > 0) std::snprintf(number, sizeof number, "%.1f", rate);
  else std::snprintf(number, sizeof number, "--.-");
  return std::string(what) + " " + number + " fps";
}

void drawTextLines(const std::vector<std::string>& lines, int width, int height, int scale) {
  if (lines.empty() || width <= 0 || height <= 0) return;
  size_t longest = 0;
  for (const auto& l : lines) longest = std::max(longest, l.size());

  // Saves the state changed below, including the matrix mode, so that the caller's drawing is not
  // disturbed. Matrices are not part of the attribute stack and are pushed separately.
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_TRANSFORM_BIT);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // One unit is one pixel, with the origin at the bottom left.
  glOrtho(0, width, 0, height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  const float s = static_cast<float>(scale);
  const float margin = 4 * s;
  const float boxW = (static_cast<float>(longest * kAdvance) + 3) * s;
  // The last line step includes three blank rows; taking one off leaves two above the top line,
  // matching the two below the bottom one.
  const float boxH = (static_cast<float>(lines.size() * kLineStep) - 1) * s;
  glBegin(GL_QUADS);
  glColor4f(0, 0, 0, 0.6f);
  quad(margin - 2 * s, margin - 2 * s, margin + boxW, margin + boxH);
  glColor4f(1, 1, 1, 1);
  for (size_t li = 0; li < lines.size(); ++li) {
    // The last line sits at the bottom.
    const float baseY = margin + static_cast<float>((lines.size() - 1 - li) * kLineStep) * s;
    for (size_t ci = 0; ci < lines[li].size(); ++ci) {
      const unsigned char* rows = glyphRows(lines[li][ci]);
      const float baseX = margin + static_cast<float>(ci * kAdvance) * s;
      for (int r = 0; r < kGlyphHeight; ++r) {
        for (int col = 0; col < kGlyphWidth; ++col) {
          // The highest of the five bits is the left column: col 0 tests 0x10, col 4 would test
          // 0x01.
          if (!(rows[r] & (0x10 >> col))) continue;
          const float x = baseX + static_cast<float>(col) * s;
          // Row 0 is the top of the glyph while y grows upwards, so the row number is reversed.
          const float y = baseY + static_cast<float>(kGlyphHeight - 1 - r) * s;
          quad(x, y, x + s, y + s);
        }
      }
    }
  }
  glEnd();

  // Each matrix is popped in its own mode; the attributes come last because they restore the
  // caller's matrix mode.
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
}

PresentingSurface::PresentingSurface(GLSurface& inner, Clock clock) : inner_(inner), clock_(std::move(clock)) {}

void PresentingSurface::flushBuffer() {
  const double now = clock_();
  // Ticks even while the overlay is hidden, so the rate is ready when it is switched on.
  swarm_.tick(now);
  ++frames_;
  if (show_) {
    const glimvex::Size sz = inner_.size();
    const int w = static_cast<int>(sz.width), h = static_cast<int>(sz.height);
    // Text grows with the shorter side: 1280 x 720 gives 720 / 300 = 2, and anything under 600
    // gives 1.
    const int scale = std::max(1, std::min(w, h) / 300);
    const double camera = cameraRate_ ? cameraRate_(now) : 0;
    drawTextLines({rateLine("camera", camera), rateLine("swarm", swarm_.rate(now))}, w, h, scale);
  }
  // Must follow the drawing, or the text would miss the frame being presented.
  inner_.flushBuffer();
}

}  // namespace glimvex::host
