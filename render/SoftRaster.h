// The software tier's rasteriser: the bugs' quads blended into a picture on
// the CPU, in the order the GL would draw them.
//
// A bug is set up once per frame from the four corners the batch works out
// (BugBatch::expandQuads): the corners go to window space as Mesa's viewport
// does it, are snapped to 1/256 pixel, and the quad's four edges become
// integer edge functions with a fill rule, so that the pixels covered are
// those the GL's two triangles cover. The sprite is sampled bilinearly with
// wrap-around in 8-bit fixed point, tinted (modulate) and blended
// source-alpha over one-minus-source-alpha, all in integers, so every kernel
// (the baseline one and the SIMD ones picked at run time) gives the same
// picture bit for bit.
//
// The picture's rows are stored bottom row first (as GL uploads them), each
// row padded so that a kernel's widest step never reaches the next row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulation/BugBatch.h"

namespace glimvex::soft {

// One bug, ready for the kernels. Pixel (x, y) counts y from the top row.
struct Bug {
  int32_t x0, y0, x1, y1;  // the pixels to look at: [x0, x1) x [y0, y1), inside the picture
  int32_t e[4];            // each edge's value at (x0, y0), less one where the edge excludes its own pixels
  int32_t ex[4], ey[4];    // each edge's step per pixel to the right and per row down
  uint32_t u, v;           // texel coordinates at (x0, y0), 16 fraction bits
  int32_t ux, uy, vx, vy;  // their steps per pixel and per row
  uint32_t tint;           // RGBA8, little-endian bytes R, G, B, A
  uint32_t wide;           // 1: its edge values may not fit 32 bits; drawn by the 64-bit path
};

// The rows a bug touches, packed for fast scans: y0 | y1 << 16; 0 means none.
using RowSpan = uint32_t;
inline int32_t spanTop(RowSpan s) { return static_cast<int32_t>(s & 0xffff); }
inline int32_t spanBottom(RowSpan s) { return static_cast<int32_t>(s >> 16); }

// The sprite as the kernels read it: RGBA8 texels, sides powers of two.
struct Sprite {
  int32_t width = 0, height = 0;
  int32_t widthShift = 0;   // log2 width
  uint32_t widthMask = 0, heightMask = 0;
  const uint32_t* texels = nullptr;  // row 0 first, as uploaded
  // Two tables made from the texels (SpriteTables), both null when not
  // made: the kernels then read the texels alone.
  // Where the filter finds anything: bit iv << widthShift | iu (32 a word,
  // lowest first) is set when any of the four texels it reads at (iu, iv),
  // that is the texel and its right, lower and lower right neighbours
  // (wrapping), has some alpha. At least 32 words, zero past the sprite.
  const uint32_t* footprint = nullptr;
  // Entry iv << widthShift | iu: texel (iu, iv) in the low half, its right
  // neighbour (wrapping) in the high half, the filter's two texels in a row.
  const uint64_t* pairs = nullptr;
};

// The tables the kernels look up besides the texels, made from them and
// kept with them; only for sprites of up to kTableTexels texels.
inline constexpr int32_t kTableTexels = 64 * 64;
struct SpriteTables {
  std::vector<uint32_t> footprint;
  std::vector<uint64_t> pairs;
  // Makes the tables from `s`'s texels and points `s` at them (or, for a
  // larger sprite, empties them and sets `s`'s pointers to null).
  void build(Sprite& s);
};

// The picture the bugs are blended into.
struct Target {
  uint32_t* pixels = nullptr;  // bottom row first
  int32_t width = 0, height = 0;
  int32_t stride = 0;  // pixels per row, at least width + kPadding
};

// Pixels every row has beyond its width, so that a kernel may read and
// write back (unchanged) up to this many pixels past a row's end.
inline constexpr int32_t kPadding = 32;

// How the viewport and the snap round, and which edges own their pixels.
struct Setup {
  float halfWidth = 0, halfHeight = 0;  // the viewport's half sides, in pixels
  int32_t width = 0, height = 0;
  int32_t spriteWidth = 32, spriteHeight = 32;
};

// Sets up bugs first..last-1 of `corners` (four per bug) into `bugs` and
// `spans` (the same indices). A bug that covers nothing gets span 0.
void setUp(const Setup& s, const BatchVertex* corners, size_t first, size_t last, Bug* bugs, RowSpan* spans);
// One bug of four corners.
void setUpBug(const Setup& s, const BatchVertex* corners, Bug& bug, RowSpan& span);

// Blends bugs first..last-1, in order, into rows [rowTop, rowBottom) of `t`
// (rows counted from the top).
using Kernel = void (*)(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                        int32_t rowBottom, const Sprite& sprite, const Target& t);

void blendBaseline(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                   int32_t rowBottom, const Sprite& sprite, const Target& t);
void blendAvx2(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
               int32_t rowBottom, const Sprite& sprite, const Target& t);
void blendAvx512(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                 int32_t rowBottom, const Sprite& sprite, const Target& t);

// One bug's rows [rowTop, rowBottom) with 64-bit edge values, one pixel at a
// time: the path for wide bugs, shared by every kernel.
void blendWide(const Bug& bug, int32_t rowTop, int32_t rowBottom, const Sprite& sprite, const Target& t);

// The kernels this CPU can run, fastest last; "baseline" is always there.
struct KernelChoice {
  const char* name;
  Kernel kernel;
};
std::vector<KernelChoice> availableKernels();
// The fastest of them, or the one GLIMVEX_SOFT_KERNEL names (if available).
KernelChoice bestKernel();

// The per-pixel arithmetic, shared by the baseline kernel and the wide path
// (the SIMD kernels do the same in their lanes).
inline uint32_t lerp8(uint32_t a, uint32_t b, uint32_t w) { return (a * (256 - w) + b * w + 128) >> 8; }
inline uint32_t div255(uint32_t x) {  // x / 255 rounded, for x up to 255 * 255
  x += 128;
  return (x + (x >> 8)) >> 8;
}

}  // namespace glimvex::soft
