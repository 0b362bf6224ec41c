/* Draws resources/noCam.png, the picture Glimvex shows when no camera can be
 * opened: a crossed-out camera and a short friendly note, on an opaque dark
 * background (the picture is stretched over the whole screen, so it keeps
 * its shapes away from the edges).
 *
 * Build and run from the repository root:
 *   cc -O2 -o /tmp/make_nocam resources/make_nocam.c \
 *      $(pkg-config --cflags --libs pangocairo) -lm
 *   /tmp/make_nocam resources/noCam.png
 * (or: cmake --build BUILD --target make_nocam && BUILD/module/make_nocam resources/noCam.png)
 */
#include <math.h>
#include <stdio.h>

#include <cairo.h>
#include <pango/pangocairo.h>

enum { W = 960, H = 600 };

static void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

static void centred_text(cairo_t* cr, const char* font, const char* markup, double y, double r, double g,
                         double b) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_markup(layout, markup, -1);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_width(layout, (W - 120) * PANGO_SCALE);
  /* The layout centres each line within its width, which starts at x = 60. */
  cairo_set_source_rgb(cr, r, g, b);
  cairo_move_to(cr, 60, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

static void camera(cairo_t* cr, double cx, double cy) {
  /* body */
  cairo_set_line_width(cr, 10);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgb(cr, 0.80, 0.84, 0.90);
  rounded_rect(cr, cx - 130, cy - 70, 200, 140, 22);
  cairo_stroke(cr);
  /* lens */
  cairo_arc(cr, cx - 30, cy, 42, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_arc(cr, cx - 30, cy, 14, 0, 2 * M_PI);
  cairo_fill(cr);
  /* the webcam's eye: a small triangle on the side, like a video camera */
  cairo_move_to(cr, cx + 80, cy - 28);
  cairo_line_to(cr, cx + 140, cy - 62);
  cairo_line_to(cr, cx + 140, cy + 62);
  cairo_line_to(cr, cx + 80, cy + 28);
  cairo_close_path(cr);
  cairo_stroke(cr);
  /* the slash, with a gap drawn in the background colour so it reads clearly */
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgb(cr, 0.09, 0.11, 0.16);
  cairo_set_line_width(cr, 30);
  cairo_move_to(cr, cx - 150, cy - 105);
  cairo_line_to(cr, cx + 160, cy + 105);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.93, 0.36, 0.33);
  cairo_set_line_width(cr, 12);
  cairo_move_to(cr, cx - 150, cy - 105);
  cairo_line_to(cr, cx + 160, cy + 105);
  cairo_stroke(cr);
}

int main(int argc, char** argv) {
  const char* out = argc > 1 ? argv[1] : "noCam.png";
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(surface);

  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, H);
  cairo_pattern_add_color_stop_rgb(bg, 0, 0.13, 0.16, 0.23);
  cairo_pattern_add_color_stop_rgb(bg, 1, 0.06, 0.07, 0.10);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);

  /* a few soft dots, a nod to the swarm that would be here */
  const double dots[][4] = {{120, 110, 9, 0.55}, {190, 470, 7, 0.35}, {830, 140, 8, 0.45},
                            {760, 500, 10, 0.30}, {900, 300, 6, 0.40}, {80, 330, 6, 0.30}};
  for (size_t i = 0; i < sizeof dots / sizeof dots[0]; ++i) {
    cairo_set_source_rgba(cr, 0.45, 0.75, 0.95, dots[i][3]);
    cairo_arc(cr, dots[i][0], dots[i][1], dots[i][2], 0, 2 * M_PI);
    cairo_fill(cr);
  }

  camera(cr, W / 2.0, 205);
  centred_text(cr, "DejaVu Sans Bold 40", "No camera found", 330, 0.96, 0.97, 0.99);
  centred_text(cr, "DejaVu Sans 19",
               "Glimvex needs a camera to paint your picture.\n"
               "Connect one, or check that no other program is using it.",
               400, 0.72, 0.77, 0.85);

  cairo_destroy(cr);
  cairo_status_t st = cairo_surface_write_to_png(surface, out);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "make_nocam: cannot write %s: %s\n", out, cairo_status_to_string(st));
    return 1;
  }
  return 0;
}
