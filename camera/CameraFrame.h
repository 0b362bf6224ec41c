// The camera frame the swarm reads: 200 x 150 pixels, 4 bytes each in the
// order red, green, blue, alpha (colour premultiplied by alpha), rows of 800
// bytes one after the other, memory row 0 the top row of the picture as the
// camera delivers it, not mirrored. The frame owns its 120000 bytes.
#pragma once

#include <array>
#include <memory>

#include "simulation/frame.h"

class CameraFrame : public glimvex::FrameImage {
 public:
  static constexpr int pixelsWide = glimvex::kFrameWidth;
  static constexpr int pixelsHigh = glimvex::kFrameHeight;
  static constexpr int bytesPerRow = glimvex::kFrameBytesPerRow;
  static constexpr int byteCount = glimvex::kFrameBytes;

  CameraFrame();  // all bytes zero
  unsigned char* bitmapData() override { return bytes_->data(); }
  const unsigned char* bitmapData() const { return bytes_->data(); }

 private:
  std::unique_ptr<std::array<unsigned char, byteCount>> bytes_;
};

// A picture of any size handed out by GlimvexVideoInput::getImageWithSize:
// RGBA rows of width * 4 bytes, top row first.
struct CameraImage {
  int width = 0;
  int height = 0;
  std::unique_ptr<unsigned char[]> pixels;
  int bytesPerRow() const { return width * 4; }
};
