/*
 * Turns text into small pictures in memory with Pango and Cairo, and blends such pictures, or a
 * plain white flash, over the current GL frame. The two halves meet only in TextPicture: the
 * makers touch no GL, so a picture can be made once and drawn on many frames. A maker with nothing
 * to show returns an empty picture, which the drawing side skips. The drawing calls need a current
 * GL context, and each wraps its work in an OverlayState, so that the caller's matrices and
 * attributes come back when it returns.
 */
#include "host/text_picture.h"

#include <GL/gl.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glimvex::host {

namespace {

// The no-camera picture's gradient, top to bottom, and its text colours.
constexpr double kTop[3] = {0.13, 0.16, 0.23};
constexpr double kBottom[3] = {0.06, 0.07, 0.10};
constexpr double kTitle[3] = {0.96, 0.97, 0.99};
constexpr double kDetail[3] = {0.72, 0.77, 0.85};
// Its words sit between these fractions of its height.
constexpr double kBandTop = 0.53, kBandBottom = 0.80;

// Owns a Cairo surface and its context for the length of one drawing. It must not be copied, since
// both copies would release the same handles; picture() hands out the pixels instead, and they
// outlive the canvas.
struct Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  Canvas(int w, int h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
  }
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  TextPicture picture() {
    // Cairo may hold drawing back; the flush brings the surface's memory up to date before it is
    // read directly.
    cairo_surface_flush(surface);
    TextPicture p;
    p.width = cairo_image_surface_get_width(surface);
    p.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    p.pixels.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    // Row by row, because Cairo's stride may be longer than width * 4 bytes, while the rows in
    // p.pixels follow each other without a gap.
    for (int y = 0; y < p.height; ++y)
      std::memcpy(&p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width)], data + static_cast<ptrdiff_t>(y) * stride,
                  static_cast<size_t>(p.width) * 4);
    return p;
  }
};

// A layout in the desktop's sans font, `pixels` high, `weight` bold or not.
PangoLayout* sansLayout(cairo_t* cr, int pixels, bool bold) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("sans");
  // An absolute size is in device units rather than points, so the desktop's DPI does not change
  // it.
  pango_font_description_set_absolute_size(font, std::max(1, pixels) * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  // The layout has its own copy of the description. The layout itself belongs to the caller, who
  // must unref it.
  pango_font_description_free(font);
  return layout;
}

// A tab in the lines lines up what follows it: one stop past the widest text before a tab.
void setColumn(PangoLayout* layout, const std::vector<std::string>& lines, int pixelSize) {
  // -1 means that no line has a tab; a tab at the very start of a line measures 0 and still sets a
  // stop. Measuring is done on a copy, so the caller's layout keeps its text. With 42 and 60
  // pixels before the tabs and pixelSize 15, the stop is at 75.
  int widest = -1;
  PangoLayout* measure = pango_layout_copy(layout);
  for (const std::string& line : lines) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    pango_layout_set_text(measure, line.substr(0, tab).c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(measure, &w, &h);
    widest = std::max(widest, w);
  }
  g_object_unref(measure);
  if (widest < 0) return;
  PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, widest + pixelSize);
  pango_layout_set_tabs(layout, tabs);
  pango_tab_array_free(tabs);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

void roundedBox(cairo_t* cr, double x, double y, double w, double h, double r) {
  // The new sub-path keeps Cairo from joining an earlier point to the first arc. With y down the
  // angles grow clockwise: top right, bottom right, bottom left, top left, and Cairo adds the
  // straight sides between the arcs.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

// The shorter side decides: 800 x 600 gives 600 / 38 = 15 pixels. Below 342 the size stays at 9,
// and from 2432 on at 64.
int textPixelSize(int width, int height) { return std::clamp(std::min(width, height) / 38, 9, 64); }

TextPicture noticeBox(const std::vector<std::string>& lines, int pixelSize, int maxWidth) {
  if (lines.empty()) return {};
  const int pad = std::max(3, pixelSize / 2);
  // Measured on a scratch canvas, then painted on one of the box's size.
  int textW = 0, textH = 0;
  {
    Canvas scratch(1, 1);
    PangoLayout* layout = sansLayout(scratch.cr, pixelSize, false);
    setColumn(layout, lines, pixelSize);
    pango_layout_set_text(layout, joined(lines).c_str(), -1);
    pango_layout_set_width(layout, std::max(1, maxWidth - 2 * pad) * PANGO_SCALE);
    // With an ellipsis set, a long line is cut at its start instead of wrapping, so each entry of
    // `lines` stays one row.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // The offsets count too, because the layout is painted from its origin and not from the
    // rectangle's corner.
    textW = logical.x + logical.width;
    textH = logical.y + logical.height;
    g_object_unref(layout);
  }
  // The box shrinks to its text: with pixelSize 15 the pad is 7, so text 200 wide gives a box of
  // 214, or of maxWidth if that is less.
  Canvas canvas(std::max(1, std::min(maxWidth, textW + 2 * pad)), textH + 2 * pad);
  cairo_t* cr = canvas.cr;
  const int w = cairo_image_surface_get_width(canvas.surface), h = cairo_image_surface_get_height(canvas.surface);
  roundedBox(cr, 0, 0, w, h, std::min(pad, h / 2));
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_fill(cr);
  PangoLayout* layout = sansLayout(cr, pixelSize, false);
  // The same font, tabs, text and ellipsis as in the measuring pass: a difference between the two
  // would make the text miss the box sized for it.
  setColumn(layout, lines, pixelSize);
  pango_layout_set_text(layout, joined(lines).c_str(), -1);
  pango_layout_set_width(layout, std::max(1, w - 2 * pad) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, pad, pad);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return canvas.picture();
}

// For a height of 600 this is row 318.
int cameraNoticeTop(int height) { return static_cast<int>(std::lround(kBandTop * height)); }

TextPicture cameraNoticeBand(const std::string& title, const std::string& detail, int width, int height) {
  const int top = cameraNoticeTop(height);
  // Both edges are rounded from the picture's top and then subtracted, so the band ends on its own
  // rounded row: 480 - 318 = 162 rows at height 600.
  const int bandH = static_cast<int>(std::lround(kBandBottom * height)) - top;
  if (width <= 0 || bandH <= 0) return {};
  Canvas canvas(width, bandH);
  cairo_t* cr = canvas.cr;
  // The picture's gradient, as it runs through the band's rows.
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, -top, 0, height - top);
  // The pattern spans the whole picture in the band's coordinates: at height 600 it runs from -318
  // to 282, and the band shows rows 0 to 162 of that. This way its colours meet the picture's
  // without a seam.
  cairo_pattern_add_color_stop_rgb(bg, 0, kTop[0], kTop[1], kTop[2]);
  cairo_pattern_add_color_stop_rgb(bg, 1, kBottom[0], kBottom[1], kBottom[2]);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);
  // The picture's proportions: a 53-pixel bold title and 25-pixel lines on 600 rows of 960.
  const double scale = std::min(width / 960.0, height / 600.0);
  const int margin = static_cast<int>(width * 0.06);
  double y = 0.02 * height;
  for (int part = 0; part < 2; ++part) {
    const std::string& text = part == 0 ? title : detail;
    if (text.empty()) continue;
    // At 800 x 600 the scale is 0.833, which gives a title of 44 pixels and detail lines of 21.
    PangoLayout* layout = sansLayout(cr, static_cast<int>(std::lround((part == 0 ? 53 : 25) * scale)), part == 0);
    pango_layout_set_text(layout, text.c_str(), -1);
    pango_layout_set_width(layout, std::max(1, width - 2 * margin) * PANGO_SCALE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    const double* colour = part == 0 ? kTitle : kDetail;
    cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
    cairo_move_to(cr, margin, y);
    pango_cairo_show_layout(cr, layout);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(layout, &lw, &lh);
    // The next part starts below the height this one really took, so a title that wraps pushes the
    // detail down. An empty title takes no room.
    y += lh + 0.015 * height;
    g_object_unref(layout);
  }
  return canvas.picture();
}

namespace {

// An orthographic pixel grid over the drawable, y down, with blending for
// premultiplied colour; everything put back when it goes.
class OverlayState {
 public:
  // Attributes and matrices need separate saving, since glPushAttrib does not cover the matrix
  // stacks. Each push here has its pop in the destructor.
  OverlayState(int width, int height) {
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_TRANSFORM_BIT |
                 GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are swapped, so (0, 0) is the drawable's top left and one unit is one pixel.
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  ~OverlayState() {
    // The matrices go back first, because popping them changes the matrix mode; glPopAttrib then
    // restores the caller's mode with the rest.
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
  }
};

}  // namespace

void drawTextPicture(const TextPicture& picture, int x, int y, int width, int height) {
  if (picture.empty() || width <= 0 || height <= 0) return;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  OverlayState state(width, height);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // One texel lands on one pixel, so nearest keeps the text sharp. The default minifying filter
  // wants mipmaps, and only level 0 is uploaded.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  // The caller may have left other unpack settings, which would skew the upload; the rows here are
  // tightly packed 4-byte words.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // Cairo's words are 0xAARRGGBB whatever the byte order.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               picture.pixels.data());
  glEnable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
  const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
  const float x1 = x0 + static_cast<float>(picture.width), y1 = y0 + static_cast<float>(picture.height);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(x0, y0);
  glTexCoord2f(1, 0);
  glVertex2f(x1, y0);
  glTexCoord2f(1, 1);
  glVertex2f(x1, y1);
  glTexCoord2f(0, 1);
  glVertex2f(x0, y1);
  glEnd();
  // The caller's texture is bound again before ours is deleted, as deleting a bound texture would
  // leave 0 bound.
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glDeleteTextures(1, &texture);
}

void drawTextPicture(const TextPicture& picture, Corner corner, int margin, int width, int height) {
  // y is the picture's top edge in both cases: height 600, margin 10 and a picture 30 high give
  // 560 at the bottom left.
  const int y = corner == Corner::TopLeft ? margin : height - margin - picture.height;
  drawTextPicture(picture, margin, y, width, height);
}

void drawFlash(float opacity, int width, int height) {
  if (opacity <= 0 || width <= 0 || height <= 0) return;
  OverlayState state(width, height);
  glDisable(GL_TEXTURE_2D);
  const float a = std::min(1.0f, opacity);
  // With this blending, a = 0.25 keeps three quarters of the frame and adds 0.25, so a grey of 0.4
  // becomes 0.55.
  glColor4f(a, a, a, a);  // premultiplied white
  glBegin(GL_QUADS);
  glVertex2f(0, 0);
  glVertex2f(static_cast<float>(width), 0);
  glVertex2f(static_cast<float>(width), static_cast<float>(height));
  glVertex2f(0, static_cast<float>(height));
  glEnd();
}

}  // namespace glimvex::host
