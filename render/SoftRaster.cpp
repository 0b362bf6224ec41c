/*
 * Draws tinted, textured quads into a pixel buffer on the CPU with integer arithmetic. Setup turns
 * four corners into a pixel box, four edge functions, texel steps and a packed row span; a kernel
 * then walks the bugs in order, skips those whose span misses its rows, and shades and blends the
 * pixels inside all four edges. Quads whose edge values could overflow 32 bits take a slower
 * 64-bit path. Setup must come before blending, and bug order matters because each blend reads
 * what earlier bugs left in the picture.
 */
#include "render/SoftRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace glimvex::soft {

namespace {

// Corner order of the bug quad (top left, bottom left, bottom right, top
// right); its texture coordinates are kQuadTexS / kQuadTexT.
constexpr int kNext[4] = {1, 2, 3, 0};

// Rounds up, also below zero: 257 gives 2 and -1 gives 0. The shift in floorDiv256 rounds down, so
// there -1 gives -1.
int32_t ceilDiv256(int64_t v) { return static_cast<int32_t>((v + 255) >> 8); }
int32_t floorDiv256(int64_t v) { return static_cast<int32_t>(v >> 8); }

}  // namespace

void setUpBug(const Setup& s, const BatchVertex* c, Bug& b, RowSpan& span) {
  // Span 0 makes the kernels skip the bug, so every early return below leaves it undrawn.
  span = 0;
  float wx[4], wy[4];   // window space, y down from the top row
  int64_t X[4], Y[4];   // snapped, pixel centres on multiples of 256
  for (int k = 0; k < 4; ++k) {
    // As the GL's viewport transform: scale, then translate, in float; the
    // window-system framebuffer is drawn top row first.
    wx[k] = c[k].x * s.halfWidth + s.halfWidth;
    wy[k] = c[k].y * -s.halfHeight + s.halfHeight;
    // Taking off half a pixel puts the centre of pixel 10, at 10.5, on 2560.
    X[k] = std::lrint((wx[k] - 0.5f) * 256.0f);
    Y[k] = std::lrint((wy[k] - 0.5f) * 256.0f);
  }
  // Twice the signed area of the triangle of corners 0, 1 and 3. Its sign gives the winding, which
  // the edge functions multiply in so that either winding has a positive inside.
  const int64_t area = (X[1] - X[0]) * (Y[3] - Y[0]) - (Y[1] - Y[0]) * (X[3] - X[0]);
  if (area == 0 || c[0].a <= 0) return;
  const int64_t sign = area > 0 ? 1 : -1;
  const int64_t minX = std::min({X[0], X[1], X[2], X[3]}), maxX = std::max({X[0], X[1], X[2], X[3]});
  const int64_t minY = std::min({Y[0], Y[1], Y[2], Y[3]}), maxY = std::max({Y[0], Y[1], Y[2], Y[3]});
  // Keeps the pixels whose centres lie within the bounds, clipped to the picture. A quad from 10
  // to 12 snaps to 2432 and 2944, giving x0 = 10 and x1 = 12, so pixels 10 and 11.
  const int32_t x0 = std::max<int32_t>(0, ceilDiv256(minX)), x1 = std::min<int32_t>(s.width, floorDiv256(maxX) + 1);
  const int32_t y0 = std::max<int32_t>(0, ceilDiv256(minY)), y1 = std::min<int32_t>(s.height, floorDiv256(maxY) + 1);
  if (x0 >= x1 || y0 >= y1) return;
  b.x0 = x0;
  b.y0 = y0;
  b.x1 = x1;
  b.y1 = y1;
  int64_t reach = 0;
  for (int k = 0; k < 4; ++k) {
    const int n = kNext[k];
    // Interior positive: E(P) = sign * cross(Vn - Vk, P - Vk).
    const int64_t A = -sign * (Y[n] - Y[k]);  // per 1/256 pixel to the right
    const int64_t B = sign * (X[n] - X[k]);   // per 1/256 pixel down
    // Pixels exactly on an edge belong to the left and the top edges.
    const bool owns = A > 0 || (A == 0 && B > 0);
    // Edge values are integers, so taking off 1 turns exactly 0 into -1 and changes no other
    // pixel's side. Two quads sharing an edge therefore never both draw a pixel centred on it.
    const int64_t e = A * (int64_t{x0} * 256 - X[k]) + B * (int64_t{y0} * 256 - Y[k]) - (owns ? 0 : 1);
    b.e[k] = static_cast<int32_t>(e);
    b.ex[k] = static_cast<int32_t>(A * 256);
    b.ey[k] = static_cast<int32_t>(B * 256);
    // Bounds the edge value anywhere in the box, plus kPadding pixels to the right for kernels
    // that step past the end. Below 2^31, the 32-bit kernels can add their steps without overflow.
    const int64_t far = std::abs(e) + std::abs(A * 256) * (x1 - x0 + kPadding) + std::abs(B * 256) * (y1 - y0);
    reach = std::max(reach, far);
  }
  b.wide = reach >= (int64_t{1} << 31) ? 1 : 0;
  // The texture coordinates over the quad, from corners 0 (s, t = 0, 0),
  // 3 (1, 0) and 1 (0, 1), at pixel centres.
  const double ex = double{wx[3]} - wx[0], ey = double{wy[3]} - wy[0];
  const double fx = double{wx[1]} - wx[0], fy = double{wy[1]} - wy[0];
  const double det = ex * fy - ey * fx;
  if (det == 0) return;
  const double px = x0 + 0.5 - wx[0], py = y0 + 0.5 - wy[0];
  const double sw = s.spriteWidth, sh = s.spriteHeight;
  // Solves for the pixel centre in the quad's own axes, then scales to texels. The final 0.5 puts
  // texel centres on whole numbers: on a 64 pixel wide quad with a 32 texel sprite, the first
  // pixel gets 0.5 / 64 * 32 - 0.5 = -0.25.
  const double u = (px * fy - py * fx) / det * sw - 0.5, v = (ex * py - ey * px) / det * sh - 0.5;
  constexpr double kOne = 65536.0;
  b.u = static_cast<uint32_t>(static_cast<int32_t>(std::llround(u * kOne)));
  b.v = static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * kOne)));
  b.ux = static_cast<int32_t>(std::llround(fy / det * sw * kOne));
  b.uy = static_cast<int32_t>(std::llround(-fx / det * sw * kOne));
  b.vx = static_cast<int32_t>(std::llround(-ey / det * sh * kOne));
  b.vy = static_cast<int32_t>(std::llround(ex / det * sh * kOne));
  uint32_t tint = 0;
  const float rgba[4] = {c[0].r, c[0].g, c[0].b, c[0].a};
  for (int k = 0; k < 4; ++k) tint |= static_cast<uint32_t>(std::lrint(rgba[k] * 255.0f)) << (8 * k);
  b.tint = tint;
  // An alpha of 0.001 passes the earlier test but rounds to 0 here (0.255).
  if ((tint >> 24) == 0) return;  // fully transparent: changes nothing
  // Written last, once the bug is complete. y1 is at least 1, so a drawn bug never packs to 0;
  // both rows must fit in 16 bits. Rows 2 to 4 pack as 2 | 5 << 16.
  span = static_cast<uint32_t>(y0) | static_cast<uint32_t>(y1) << 16;
}

void setUp(const Setup& s, const BatchVertex* corners, size_t first, size_t last, Bug* bugs, RowSpan* spans) {
  // Each bug writes only its own index, so separate ranges do not overlap in their output.
  for (size_t i = first; i < last; ++i) setUpBug(s, corners + i * 4, bugs[i], spans[i]);
}

namespace {

// The sprite sampled at fixed-point texel coordinates (u, v), tinted: RGBA8.
inline uint32_t shade(const Sprite& sp, uint32_t u, uint32_t v, uint32_t tint) {
  // The signed shift rounds down and the mask wraps: u = -0.25 is -16384, which gives -1 and then
  // texel 31 of 32. Its weight below is 192, so texel 0, the right neighbour, counts for three
  // quarters.
  const uint32_t iu = static_cast<uint32_t>(static_cast<int32_t>(u) >> 16) & sp.widthMask;
  const uint32_t iv = static_cast<uint32_t>(static_cast<int32_t>(v) >> 16) & sp.heightMask;
  const uint32_t iu1 = (iu + 1) & sp.widthMask, iv1 = (iv + 1) & sp.heightMask;
  const uint32_t wu = (u >> 8) & 255, wv = (v >> 8) & 255;
  const uint32_t c00 = sp.texels[(iv << sp.widthShift) | iu], c10 = sp.texels[(iv << sp.widthShift) | iu1];
  const uint32_t c01 = sp.texels[(iv1 << sp.widthShift) | iu], c11 = sp.texels[(iv1 << sp.widthShift) | iu1];
  // Returns alpha 0, which blendPixel takes as leave the pixel alone.
  if (((c00 | c10 | c01 | c11) >> 24) == 0) return 0;  // a transparent part of the sprite
  uint32_t out = 0;
  for (int k = 0; k < 32; k += 8) {
    const uint32_t top = lerp8((c00 >> k) & 255, (c10 >> k) & 255, wu);
    const uint32_t bottom = lerp8((c01 >> k) & 255, (c11 >> k) & 255, wu);
    out |= div255(lerp8(top, bottom, wv) * ((tint >> k) & 255)) << k;
  }
  return out;
}

// `f` (RGBA8) over the pixel at `p`, by f's alpha.
inline void blendPixel(uint32_t* p, uint32_t f) {
  const uint32_t a = f >> 24;
  if (a == 0) return;
  const uint32_t d = *p;
  uint32_t out = 0;
  // The weights add up to 255, so the sum stays within div255's range. A source of 200 at alpha
  // 128 over 100 gives 38300, or 150 after the division.
  for (int k = 0; k < 32; k += 8) out |= div255(((f >> k) & 255) * a + ((d >> k) & 255) * (255 - a)) << k;
  *p = out;
}

inline uint32_t* rowOf(const Target& t, int32_t y) {
  // Flips the row, as y counts from the top and storage starts at the bottom: with height 480, y =
  // 0 is stored row 479.
  return t.pixels + static_cast<size_t>(t.height - 1 - y) * static_cast<size_t>(t.stride);
}

}  // namespace

void SpriteTables::build(Sprite& s) {
  const size_t count = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  if (count > static_cast<size_t>(kTableTexels)) {
    footprint.clear();
    pairs.clear();
    s.footprint = nullptr;
    s.pairs = nullptr;
    return;
  }
  // One bit per texel, rounded up to whole words: an 8 by 8 sprite needs 2 words but still gets
  // 32, all cleared.
  footprint.assign(std::max<size_t>(32, (count + 31) / 32), 0);
  pairs.resize(count);
  const auto texel = [&](uint32_t iu, uint32_t iv) {
    return s.texels[(static_cast<size_t>(iv & s.heightMask) << s.widthShift) | (iu & s.widthMask)];
  };
  for (uint32_t iv = 0; iv < static_cast<uint32_t>(s.height); ++iv) {
    for (uint32_t iu = 0; iu < static_cast<uint32_t>(s.width); ++iu) {
      const size_t at = (static_cast<size_t>(iv) << s.widthShift) | iu;
      pairs[at] = texel(iu, iv) | uint64_t{texel(iu + 1, iv)} << 32;
      if (((texel(iu, iv) | texel(iu + 1, iv) | texel(iu, iv + 1) | texel(iu + 1, iv + 1)) >> 24) != 0)
        footprint[at / 32] |= 1u << (at % 32);
    }
  }
  // The sprite borrows these arrays, so this object must outlive its use. The tables copy the
  // texels as they are now; changed texels need another build.
  s.footprint = footprint.data();
  s.pairs = pairs.data();
}

void blendWide(const Bug& b, int32_t rowTop, int32_t rowBottom, const Sprite& sprite, const Target& t) {
  const int32_t ya = std::max(b.y0, rowTop), yb = std::min(b.y1, rowBottom);
  for (int32_t y = ya; y < yb; ++y) {
    uint32_t* row = rowOf(t, y);
    const int64_t dy = y - b.y0;
    for (int32_t x = b.x0; x < b.x1; ++x) {
      const int64_t dx = x - b.x0;
      bool inside = true;
      // dx and dy are 64-bit, so the products and sums are too. Every pixel of the box is tested
      // on its own.
      for (int k = 0; k < 4; ++k) inside = inside && b.e[k] + b.ex[k] * dx + b.ey[k] * dy >= 0;
      if (!inside) continue;
      // Unsigned arithmetic lets the coordinates wrap at 32 bits, where signed overflow would be
      // undefined.
      const uint32_t u = b.u + static_cast<uint32_t>(b.ux) * static_cast<uint32_t>(dx) +
                         static_cast<uint32_t>(b.uy) * static_cast<uint32_t>(dy);
      const uint32_t v = b.v + static_cast<uint32_t>(b.vx) * static_cast<uint32_t>(dx) +
                         static_cast<uint32_t>(b.vy) * static_cast<uint32_t>(dy);
      blendPixel(row + x, shade(sprite, u, v, b.tint));
    }
  }
}

void blendBaseline(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                   int32_t rowBottom, const Sprite& sprite, const Target& t) {
  for (size_t i = first; i < last; ++i) {
    const RowSpan span = spans[i];
    // Decides from the packed span alone, without loading the bug. Ranges are half open: a bug on
    // rows 2 to 4 has bottom 5 and is skipped when rowTop is 5.
    if (span == 0 || spanTop(span) >= rowBottom || spanBottom(span) <= rowTop) continue;
    const Bug& b = bugs[i];
    if (b.wide) {
      blendWide(b, rowTop, rowBottom, sprite, t);
      continue;
    }
    const int32_t ya = std::max(b.y0, rowTop), yb = std::min(b.y1, rowBottom);
    for (int32_t y = ya; y < yb; ++y) {
      uint32_t* row = rowOf(t, y);
      const uint32_t dy = static_cast<uint32_t>(y - b.y0);
      // Starts from the row's own offset, so a band beginning in the middle of a bug gets the same
      // values as a full pass.
      int32_t e0 = b.e[0] + b.ey[0] * static_cast<int32_t>(dy), e1 = b.e[1] + b.ey[1] * static_cast<int32_t>(dy);
      int32_t e2 = b.e[2] + b.ey[2] * static_cast<int32_t>(dy), e3 = b.e[3] + b.ey[3] * static_cast<int32_t>(dy);
      uint32_t u = b.u + static_cast<uint32_t>(b.uy) * dy, v = b.v + static_cast<uint32_t>(b.vy) * dy;
      // The quad is convex: its pixels in a row are one run.
      bool entered = false;
      for (int32_t x = b.x0; x < b.x1; ++x) {
        // The OR has its sign bit set if any edge value is negative, so one comparison tests all
        // four edges.
        if ((e0 | e1 | e2 | e3) >= 0) {
          entered = true;
          blendPixel(row + x, shade(sprite, u, v, b.tint));
        } else if (entered) {
          break;
        }
        e0 += b.ex[0];
        e1 += b.ex[1];
        e2 += b.ex[2];
        e3 += b.ex[3];
        u += static_cast<uint32_t>(b.ux);
        v += static_cast<uint32_t>(b.vx);
      }
    }
  }
}

std::vector<KernelChoice> availableKernels() {
  std::vector<KernelChoice> kernels = {{"baseline", blendBaseline}};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", blendAvx2});
  // Both feature sets must be present before this kernel is offered. It is added last because
  // bestKernel takes the end of the list.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    kernels.push_back({"avx512", blendAvx512});
  return kernels;
}

KernelChoice bestKernel() {
  const std::vector<KernelChoice> kernels = availableKernels();
  if (const char* wanted = std::getenv("GLIMVEX_SOFT_KERNEL")) {
    for (const KernelChoice& k : kernels)
      if (std::strcmp(k.name, wanted) == 0) return k;
  }
  // Reached with no name set, or with one that is unknown or that this CPU cannot run. The
  // baseline entry keeps the list from being empty.
  return kernels.back();
}

}  // namespace glimvex::soft
