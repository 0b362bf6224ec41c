// The camera frame as the swarm reads it: 200 x 150 RGBA pixels, rows of 800
// bytes, top row first. The camera subsystem provides the concrete type.
#pragma once

namespace glimvex {

inline constexpr int kFrameWidth = 200;
inline constexpr int kFrameHeight = 150;
inline constexpr int kFrameBytesPerRow = kFrameWidth * 4;
inline constexpr int kFrameBytes = kFrameBytesPerRow * kFrameHeight;
inline constexpr int kFramePixels = kFrameWidth * kFrameHeight;

// An object owning the pixel bytes of one camera frame.
class FrameImage {
 public:
  virtual ~FrameImage() = default;
  virtual unsigned char* bitmapData() = 0;
};

}  // namespace glimvex
