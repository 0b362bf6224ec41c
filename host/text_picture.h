// Text on the picture: laid out by Pango in the desktop's sans font
// (fontconfig's "sans"), painted by Cairo into a small picture of its own,
// and put over the frame by GL. The sizes follow the window, so the text
// reads the same on a small window and a full screen.
#pragma once

#include <string>
#include <vector>

namespace glimvex::host {

// Premultiplied ARGB words (Cairo's ARGB32), top row first.
struct TextPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The text's height in pixels for a width x height window.
int textPixelSize(int width, int height);

// `lines` white on a dark, rounded box, in sans at `pixelSize`; a line wider
// than `maxWidth` pixels keeps its end behind an ellipsis (a path keeps the
// file's name). What follows a tab lines up in one column.
TextPicture noticeBox(const std::vector<std::string>& lines, int pixelSize, int maxWidth);

// What is true of the camera, the way the no-camera picture says it: a bold
// title and a line or two under it, centred in a band across the whole
// width x height picture, on that picture's dark gradient. The band covers
// the no-camera picture's own words, and nothing else of it.
TextPicture cameraNoticeBand(const std::string& title, const std::string& detail, int width, int height);
// Where that band's top edge is, from the picture's top.
int cameraNoticeTop(int height);

// Where a picture goes on the frame.
enum class Corner { BottomLeft, TopLeft };

// Draws `picture` with its top-left corner at (x, y) pixels from the top
// left of a width x height drawable, blended over what is there. Leaves the
// caller's GL state as it found it.
void drawTextPicture(const TextPicture& picture, int x, int y, int width, int height);
// The same, `margin` pixels in from a corner.
void drawTextPicture(const TextPicture& picture, Corner corner, int margin, int width, int height);

// White over the whole drawable at `opacity` (0..1), for a snapshot's flash.
void drawFlash(float opacity, int width, int height);

}  // namespace glimvex::host
