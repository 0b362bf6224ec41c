// The SIMD kernels, compiled for their instruction sets by target attributes
// (the rest of the program stays at the x86-64 baseline) and called only
// where the CPU has them (soft::availableKernels). They do the baseline
// kernel's integer arithmetic in vector lanes, so their pictures are the
// same bit for bit: coverage and texel coordinates in 32-bit lanes (eight
// pixels a step with AVX2, sixteen with AVX-512), the filter, tint and blend
// in 16-bit lanes (four channels a pixel).
#include <immintrin.h>

#include <algorithm>

#include "render/SoftRaster.h"

namespace glimvex::soft {

namespace {

#define GLIMVEX_AVX2 __attribute__((target("avx2")))

// Four pixels' 32-bit values (the low or high half of `v`) as 16-bit lanes,
// each value repeated over its pixel's four channels.
GLIMVEX_AVX2 inline __m256i perChannel(__m128i four) {
  const __m256i wide = _mm256_cvtepu32_epi64(four);
  const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9, 0, 1, 0, 1, 0, 1, 0, 1, 8,
                                          9, 8, 9, 8, 9, 8, 9);
  return _mm256_shuffle_epi8(wide, spread);
}

// (x + 128) / 255 rounded the way div255 does it, in 16-bit lanes.
GLIMVEX_AVX2 inline __m256i div255x16(__m256i x) {
  x = _mm256_add_epi16(x, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

// a * (256 - w) + b * w, rounded to 8 bits, in 16-bit lanes.
GLIMVEX_AVX2 inline __m256i lerpx16(__m256i a, __m256i b, __m256i w, __m256i iw) {
  const __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(a, iw), _mm256_mullo_epi16(b, w));
  return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(128)), 8);
}

template <int h>
GLIMVEX_AVX2 inline __m128i half(__m256i v) {
  return h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
}

// Four pixels shaded and blended over `dst`: 16-bit lanes.
GLIMVEX_AVX2 inline __m256i shadeFour(__m128i c00, __m128i c10, __m128i c01, __m128i c11, __m128i wu, __m128i wv,
                                      __m256i tint, __m128i dst) {
  const __m256i k256 = _mm256_set1_epi16(256);
  const __m256i WU = perChannel(wu), WV = perChannel(wv);
  const __m256i IWU = _mm256_sub_epi16(k256, WU), IWV = _mm256_sub_epi16(k256, WV);
  const __m256i top = lerpx16(_mm256_cvtepu8_epi16(c00), _mm256_cvtepu8_epi16(c10), WU, IWU);
  const __m256i bottom = lerpx16(_mm256_cvtepu8_epi16(c01), _mm256_cvtepu8_epi16(c11), WU, IWU);
  const __m256i tex = lerpx16(top, bottom, WV, IWV);
  const __m256i f = div255x16(_mm256_mullo_epi16(tex, tint));
  const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6,
                                         7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i fa = _mm256_shuffle_epi8(f, alpha);
  const __m256i d = _mm256_cvtepu8_epi16(dst);
  const __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(f, fa),
                                     _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), fa)));
  return div255x16(s);
}

// Half `h` of eight pixels from texels in four vectors.
template <int h>
GLIMVEX_AVX2 inline __m256i shadeHalf(__m256i c00, __m256i c10, __m256i c01, __m256i c11, __m256i wu, __m256i wv,
                                      __m256i tint, __m256i dst) {
  return shadeFour(half<h>(c00), half<h>(c10), half<h>(c01), half<h>(c11), half<h>(wu), half<h>(wv), tint,
                   half<h>(dst));
}

// Eight pixels' pairs of texels (soft::Sprite::pairs) at `at`, split into
// the left texels and the right ones.
GLIMVEX_AVX2 inline void gatherPairs(const long long* pairs, __m256i at, __m256i* left, __m256i* right) {
  // Lanes 0, 1, 4, 5 in one gather and 2, 3, 6, 7 in the other come out of
  // the shuffles in order.
  const __m256i split = _mm256_permutevar8x32_epi32(at, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(split), 8));
  const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(split, 1), 8));
  *left = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  *right = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The sprite's footprint (soft::Sprite::footprint) for the AVX2 kernel: up
// to 1024 texels held in registers, beyond that gathered.
enum class Footprint { None, Held, Gathered };
struct Footprint256 {
  __m256i words[4];  // the first 1024 bits
};

// The lanes (all bits set) whose texel (index `at`) has the filter find anything.
template <Footprint kind>
GLIMVEX_AVX2 inline __m256i anything(const Footprint256& f, const uint32_t* footprint, __m256i at) {
  const __m256i index = _mm256_srli_epi32(at, 5);
  __m256i word;
  if constexpr (kind == Footprint::Held) {
    // Words 0-7, 8-15, 16-23, 24-31 by bits 3 and 4 of the index (the blends go by the sign bit).
    const __m256 odd = _mm256_castsi256_ps(_mm256_slli_epi32(index, 28));
    const __m256 high = _mm256_castsi256_ps(_mm256_slli_epi32(index, 27));
    const auto pick = [&](int k) GLIMVEX_AVX2 {
      return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(f.words[k], index));
    };
    word = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_blendv_ps(pick(0), pick(1), odd), _mm256_blendv_ps(pick(2), pick(3), odd), high));
  } else {
    word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(footprint), index, 4);
  }
  const __m256i bit = _mm256_srlv_epi32(word, _mm256_and_si256(at, _mm256_set1_epi32(31)));
  return _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(bit, _mm256_set1_epi32(1)));
}

// One bug's rows [rowTop, rowBottom). With a footprint, it decides which
// lanes are shaded at all (texels gathered in pairs, a half with none left
// not shaded); without, the gathered texels decide.
template <Footprint kind>
GLIMVEX_AVX2 void blendBug(const Bug& b, int32_t rowTop, int32_t rowBottom, const Sprite& sprite, const Target& t,
                           const Footprint256& foot) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i widthMask = _mm256_set1_epi32(static_cast<int>(sprite.widthMask));
  const __m256i heightMask = _mm256_set1_epi32(static_cast<int>(sprite.heightMask));
  const __m256i one = _mm256_set1_epi32(1), byte = _mm256_set1_epi32(255);
  const __m128i shift = _mm_cvtsi32_si128(sprite.widthShift);
  const int* texels = reinterpret_cast<const int*>(sprite.texels);
  const auto* pairs = reinterpret_cast<const long long*>(sprite.pairs);
  // (Each edge's vectors by name: in arrays GCC keeps them in memory.)
  const __m256i eights = _mm256_set1_epi32(8);
  const auto laneTimes = [&](int32_t step) GLIMVEX_AVX2 { return _mm256_mullo_epi32(_mm256_set1_epi32(step), lane); };
  const auto eight = [&](int32_t step) GLIMVEX_AVX2 { return _mm256_mullo_epi32(_mm256_set1_epi32(step), eights); };
  const __m256i exLane0 = laneTimes(b.ex[0]), exLane1 = laneTimes(b.ex[1]), exLane2 = laneTimes(b.ex[2]),
                exLane3 = laneTimes(b.ex[3]);
  const __m256i ex8_0 = eight(b.ex[0]), ex8_1 = eight(b.ex[1]), ex8_2 = eight(b.ex[2]), ex8_3 = eight(b.ex[3]);
  const __m256i uxLane = _mm256_mullo_epi32(_mm256_set1_epi32(b.ux), lane);
  const __m256i vxLane = _mm256_mullo_epi32(_mm256_set1_epi32(b.vx), lane);
  const __m256i ux8 = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(b.ux) * 8u));
  const __m256i vx8 = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(b.vx) * 8u));
  const __m256i tint = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int>(b.tint)));
  const int32_t ya = std::max(b.y0, rowTop), yb = std::min(b.y1, rowBottom);
  for (int32_t y = ya; y < yb; ++y) {
    uint32_t* row = t.pixels + static_cast<size_t>(t.height - 1 - y) * static_cast<size_t>(t.stride);
    const uint32_t dy = static_cast<uint32_t>(y - b.y0);
    const auto edgeAt = [&](int k, __m256i exLane) GLIMVEX_AVX2 {
      return _mm256_add_epi32(
          _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(b.e[k]) + static_cast<uint32_t>(b.ey[k]) * dy)),
          exLane);
    };
    __m256i e0 = edgeAt(0, exLane0), e1 = edgeAt(1, exLane1), e2 = edgeAt(2, exLane2), e3 = edgeAt(3, exLane3);
    __m256i u = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(b.u + static_cast<uint32_t>(b.uy) * dy)), uxLane);
    __m256i v = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(b.v + static_cast<uint32_t>(b.vy) * dy)), vxLane);
    bool entered = false;
    for (int32_t x = b.x0; x < b.x1; x += 8) {
      const __m256i outside = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
      __m256i m = _mm256_andnot_si256(_mm256_srai_epi32(outside, 31),
                                      _mm256_cmpgt_epi32(_mm256_set1_epi32(b.x1 - x), lane));
      if (!_mm256_testz_si256(m, m)) {
        entered = true;
        const __m256i iu = _mm256_and_si256(_mm256_srai_epi32(u, 16), widthMask);
        const __m256i iv = _mm256_and_si256(_mm256_srai_epi32(v, 16), heightMask);
        const __m256i row0 = _mm256_sll_epi32(iv, shift);
        const __m256i row1 = _mm256_sll_epi32(_mm256_and_si256(_mm256_add_epi32(iv, one), heightMask), shift);
        const __m256i at = _mm256_or_si256(row0, iu);
        __m256i* p = reinterpret_cast<__m256i*>(row + x);
        // Transparent parts of the sprite change nothing.
        if constexpr (kind != Footprint::None) {
          m = _mm256_and_si256(m, anything<kind>(foot, sprite.footprint, at));
          const int halves = _mm256_movemask_ps(_mm256_castsi256_ps(m));
          if (halves != 0) {
            const __m256i wu = _mm256_and_si256(_mm256_srli_epi32(u, 8), byte);
            const __m256i wv = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte);
            const __m256i at1 = _mm256_or_si256(row1, iu);
            const __m256i dst = _mm256_loadu_si256(p);
            __m256i c00, c10, c01, c11;
            gatherPairs(pairs, at, &c00, &c10);
            gatherPairs(pairs, at1, &c01, &c11);
            const __m256i none = _mm256_setzero_si256();
            const __m256i lo = (halves & 0x0f) != 0 ? shadeHalf<0>(c00, c10, c01, c11, wu, wv, tint, dst) : none;
            const __m256i hi = (halves & 0xf0) != 0 ? shadeHalf<1>(c00, c10, c01, c11, wu, wv, tint, dst) : none;
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
            _mm256_storeu_si256(p, _mm256_blendv_epi8(dst, packed, m));
          }
        } else {
          const __m256i iu1 = _mm256_and_si256(_mm256_add_epi32(iu, one), widthMask);
          const __m256i c00 = _mm256_i32gather_epi32(texels, at, 4);
          const __m256i c10 = _mm256_i32gather_epi32(texels, _mm256_or_si256(row0, iu1), 4);
          const __m256i c01 = _mm256_i32gather_epi32(texels, _mm256_or_si256(row1, iu), 4);
          const __m256i c11 = _mm256_i32gather_epi32(texels, _mm256_or_si256(row1, iu1), 4);
          const __m256i alpha =
              _mm256_srli_epi32(_mm256_or_si256(_mm256_or_si256(c00, c10), _mm256_or_si256(c01, c11)), 24);
          m = _mm256_andnot_si256(_mm256_cmpeq_epi32(alpha, _mm256_setzero_si256()), m);
          if (!_mm256_testz_si256(m, m)) {
            const __m256i wu = _mm256_and_si256(_mm256_srli_epi32(u, 8), byte);
            const __m256i wv = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte);
            const __m256i dst = _mm256_loadu_si256(p);
            const __m256i lo = shadeHalf<0>(c00, c10, c01, c11, wu, wv, tint, dst);
            const __m256i hi = shadeHalf<1>(c00, c10, c01, c11, wu, wv, tint, dst);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
            _mm256_storeu_si256(p, _mm256_blendv_epi8(dst, packed, m));
          }
        }
      } else if (entered) {
        break;  // the quad is convex: its pixels in a row are one run
      }
      e0 = _mm256_add_epi32(e0, ex8_0);
      e1 = _mm256_add_epi32(e1, ex8_1);
      e2 = _mm256_add_epi32(e2, ex8_2);
      e3 = _mm256_add_epi32(e3, ex8_3);
      u = _mm256_add_epi32(u, ux8);
      v = _mm256_add_epi32(v, vx8);
    }
  }
}

template <Footprint kind>
GLIMVEX_AVX2 void blendAll(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                           int32_t rowBottom, const Sprite& sprite, const Target& t) {
  Footprint256 foot;
  if constexpr (kind == Footprint::Held)
    for (int k = 0; k < 4; ++k) foot.words[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sprite.footprint) + k);
  const auto draw = [&](size_t i) GLIMVEX_AVX2 {
    if (bugs[i].wide) {
      blendWide(bugs[i], rowTop, rowBottom, sprite, t);
    } else {
      blendBug<kind>(bugs[i], rowTop, rowBottom, sprite, t, foot);
    }
  };
  // Eight bugs' rows at a time against the band's: most bugs miss it.
  const __m256i top = _mm256_set1_epi32(rowTop), bottom = _mm256_set1_epi32(rowBottom);
  const __m256i low = _mm256_set1_epi32(0xffff);
  size_t i = first;
  for (; i + 8 <= last; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spans + i));
    const __m256i y0 = _mm256_and_si256(s, low), y1 = _mm256_srli_epi32(s, 16);
    // A span of 0 has y1 = 0, which no band's top is below.
    const __m256i hit = _mm256_and_si256(_mm256_cmpgt_epi32(bottom, y0), _mm256_cmpgt_epi32(y1, top));
    const unsigned hits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
    // The bugs were set up on another core: ask for all of them before the first is drawn.
    for (unsigned bits = hits; bits; bits &= bits - 1) {
      const char* p = reinterpret_cast<const char*>(bugs + i + static_cast<size_t>(__builtin_ctz(bits)));
      _mm_prefetch(p, _MM_HINT_T0);
      _mm_prefetch(p + sizeof(Bug) - 1, _MM_HINT_T0);
    }
    for (unsigned bits = hits; bits; bits &= bits - 1) draw(i + static_cast<size_t>(__builtin_ctz(bits)));
  }
  for (; i < last; ++i) {
    const RowSpan span = spans[i];
    if (span != 0 && spanTop(span) < rowBottom && spanBottom(span) > rowTop) draw(i);
  }
}

}  // namespace

GLIMVEX_AVX2 void blendAvx2(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                            int32_t rowBottom, const Sprite& sprite, const Target& t) {
  const int64_t texels = int64_t{sprite.width} * sprite.height;
  if (sprite.footprint == nullptr || sprite.pairs == nullptr) {
    blendAll<Footprint::None>(bugs, spans, first, last, rowTop, rowBottom, sprite, t);
  } else if (texels <= 1024) {
    blendAll<Footprint::Held>(bugs, spans, first, last, rowTop, rowBottom, sprite, t);
  } else {
    blendAll<Footprint::Gathered>(bugs, spans, first, last, rowTop, rowBottom, sprite, t);
  }
}

// ---- AVX-512 (F and BW): sixteen pixels a step, masked gathers and stores.

#define GLIMVEX_AVX512 __attribute__((target("avx512f,avx512bw")))

// GCC 12 takes the undefined upper lanes inside its own AVX-512 shift
// intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

GLIMVEX_AVX512 inline __m512i perChannel512(__m256i eight) {
  const __m512i wide = _mm512_cvtepu32_epi64(eight);
  const __m512i spread = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9));
  return _mm512_shuffle_epi8(wide, spread);
}

GLIMVEX_AVX512 inline __m512i div255x32(__m512i x) {
  x = _mm512_add_epi16(x, _mm512_set1_epi16(128));
  return _mm512_srli_epi16(_mm512_add_epi16(x, _mm512_srli_epi16(x, 8)), 8);
}

GLIMVEX_AVX512 inline __m512i lerpx32(__m512i a, __m512i b, __m512i w, __m512i iw) {
  const __m512i s = _mm512_add_epi16(_mm512_mullo_epi16(a, iw), _mm512_mullo_epi16(b, w));
  return _mm512_srli_epi16(_mm512_add_epi16(s, _mm512_set1_epi16(128)), 8);
}

// Half `h` of sixteen RGBA8 pixels as 16-bit lanes.
template <int h>
GLIMVEX_AVX512 inline __m512i bytes512(__m512i v) {
  return _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, h));
}

// Eight pixels (half `h` of the sixteen) shaded and blended over `dst`.
template <int h>
GLIMVEX_AVX512 inline __m512i shadeEight(__m512i c00, __m512i c10, __m512i c01, __m512i c11, __m512i wu, __m512i wv,
                                         __m512i tint, __m512i dst) {
  const __m512i k256 = _mm512_set1_epi16(256);
  const __m512i WU = perChannel512(_mm512_extracti64x4_epi64(wu, h));
  const __m512i WV = perChannel512(_mm512_extracti64x4_epi64(wv, h));
  const __m512i IWU = _mm512_sub_epi16(k256, WU), IWV = _mm512_sub_epi16(k256, WV);
  const __m512i top = lerpx32(bytes512<h>(c00), bytes512<h>(c10), WU, IWU);
  const __m512i bottom = lerpx32(bytes512<h>(c01), bytes512<h>(c11), WU, IWU);
  const __m512i tex = lerpx32(top, bottom, WV, IWV);
  const __m512i f = div255x32(_mm512_mullo_epi16(tex, tint));
  const __m512i alpha =
      _mm512_broadcast_i32x4(_mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15));
  const __m512i fa = _mm512_shuffle_epi8(f, alpha);
  const __m512i d = bytes512<h>(dst);
  const __m512i s = _mm512_add_epi16(_mm512_mullo_epi16(f, fa),
                                     _mm512_mullo_epi16(d, _mm512_sub_epi16(_mm512_set1_epi16(255), fa)));
  return div255x32(s);
}

// The sprite's footprint (soft::Sprite::footprint) held in registers,
// `blocks` of 1024 bits: 32 words in two registers each.
template <int blocks>
struct Footprint512 {
  __m512i words[blocks > 0 ? 2 * blocks : 1];
};

template <int blocks>
GLIMVEX_AVX512 inline Footprint512<blocks> loadFootprint(const Sprite& sprite) {
  Footprint512<blocks> f;
  for (int k = 0; k < 2 * blocks; ++k) f.words[k] = _mm512_loadu_si512(sprite.footprint + 16 * k);
  return f;
}

// The lanes whose texel (index `at`) has the filter find anything.
template <int blocks>
GLIMVEX_AVX512 inline __mmask16 anything(const Footprint512<blocks>& f, __m512i at) {
  const __m512i word = _mm512_srli_epi32(at, 5);
  __m512i w = _mm512_permutex2var_epi32(f.words[0], word, f.words[1]);
  if constexpr (blocks >= 2) {
    const __m512i w1 = _mm512_permutex2var_epi32(f.words[2], word, f.words[3]);
    if constexpr (blocks == 4) {
      const __m512i w2 = _mm512_permutex2var_epi32(f.words[4], word, f.words[5]);
      const __m512i w3 = _mm512_permutex2var_epi32(f.words[6], word, f.words[7]);
      const __mmask16 odd = _mm512_test_epi32_mask(at, _mm512_set1_epi32(1 << 10));
      w = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(at, _mm512_set1_epi32(1 << 11)),
                                  _mm512_mask_blend_epi32(odd, w, w1), _mm512_mask_blend_epi32(odd, w2, w3));
    } else {
      w = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(at, _mm512_set1_epi32(1 << 10)), w, w1);
    }
  }
  // The rotation counts modulo 32: the bit comes down to the lowest.
  return _mm512_test_epi32_mask(_mm512_rorv_epi32(w, at), _mm512_set1_epi32(1));
}

// One bug's rows [rowTop, rowBottom). With `blocks` > 0 the sprite's
// footprint (that many 1024-bit blocks) decides which lanes gather texels at
// all, and they are gathered in pairs; with 0 the gathered texels decide.
template <int blocks>
GLIMVEX_AVX512 void blendBug512(const Bug& b, int32_t rowTop, int32_t rowBottom, const Sprite& sprite,
                                const Target& t, const Footprint512<blocks>& foot) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i widthMask = _mm512_set1_epi32(static_cast<int>(sprite.widthMask));
  const __m512i heightMask = _mm512_set1_epi32(static_cast<int>(sprite.heightMask));
  const __m512i one = _mm512_set1_epi32(1), byte = _mm512_set1_epi32(255);
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xff000000u));
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const int* texels = reinterpret_cast<const int*>(sprite.texels);
  const auto* pairs = reinterpret_cast<const long long*>(sprite.pairs);
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const int shift = sprite.widthShift;
  const __m512i sixteens = _mm512_set1_epi32(16);
  // (Each edge's vectors by name: in arrays GCC keeps them in memory.)
  const auto laneTimes = [&](int32_t step) GLIMVEX_AVX512 { return _mm512_mullo_epi32(_mm512_set1_epi32(step), lane); };
  const auto sixteen = [&](int32_t step) GLIMVEX_AVX512 {
    return _mm512_mullo_epi32(_mm512_set1_epi32(step), sixteens);
  };
  const __m512i exLane0 = laneTimes(b.ex[0]), exLane1 = laneTimes(b.ex[1]), exLane2 = laneTimes(b.ex[2]),
                exLane3 = laneTimes(b.ex[3]);
  const __m512i ex16_0 = sixteen(b.ex[0]), ex16_1 = sixteen(b.ex[1]), ex16_2 = sixteen(b.ex[2]),
                ex16_3 = sixteen(b.ex[3]);
  const __m512i uxLane = _mm512_mullo_epi32(_mm512_set1_epi32(b.ux), lane);
  const __m512i vxLane = _mm512_mullo_epi32(_mm512_set1_epi32(b.vx), lane);
  const __m512i ux16 = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(b.ux) * 16u));
  const __m512i vx16 = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(b.vx) * 16u));
  const __m512i tint = _mm512_cvtepu8_epi16(_mm256_set1_epi32(static_cast<int>(b.tint)));
  const int32_t ya = std::max(b.y0, rowTop), yb = std::min(b.y1, rowBottom);
  for (int32_t y = ya; y < yb; ++y) {
    uint32_t* row = t.pixels + static_cast<size_t>(t.height - 1 - y) * static_cast<size_t>(t.stride);
    const uint32_t dy = static_cast<uint32_t>(y - b.y0);
    const auto edgeAt = [&](int k, __m512i exLane) GLIMVEX_AVX512 {
      return _mm512_add_epi32(
          _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(b.e[k]) + static_cast<uint32_t>(b.ey[k]) * dy)),
          exLane);
    };
    __m512i e0 = edgeAt(0, exLane0), e1 = edgeAt(1, exLane1), e2 = edgeAt(2, exLane2), e3 = edgeAt(3, exLane3);
    __m512i u = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(b.u + static_cast<uint32_t>(b.uy) * dy)), uxLane);
    __m512i v = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(b.v + static_cast<uint32_t>(b.vy) * dy)), vxLane);
    bool entered = false;
    for (int32_t x = b.x0; x < b.x1; x += 16) {
      const __m512i outside = _mm512_or_si512(_mm512_or_si512(e0, e1), _mm512_or_si512(e2, e3));
      __mmask16 m = _mm512_cmpge_epi32_mask(outside, _mm512_setzero_si512()) &
                    _mm512_cmplt_epi32_mask(lane, _mm512_set1_epi32(b.x1 - x));
      if (m) {
        entered = true;
        const __m512i iu = _mm512_and_si512(_mm512_srai_epi32(u, 16), widthMask);
        const __m512i iv = _mm512_and_si512(_mm512_srai_epi32(v, 16), heightMask);
        const __m512i row0 = _mm512_slli_epi32(iv, static_cast<unsigned>(shift));
        const __m512i at = _mm512_or_si512(row0, iu);
        // Transparent parts of the sprite change nothing.
        if constexpr (blocks > 0) m &= anything(foot, at);
        if (m) {
          const __m512i row1 = _mm512_slli_epi32(_mm512_and_si512(_mm512_add_epi32(iv, one), heightMask),
                                                 static_cast<unsigned>(shift));
          const __m512i zero = _mm512_setzero_si512();
          const __m512i wu = _mm512_and_si512(_mm512_srli_epi32(u, 8), byte);
          const __m512i wv = _mm512_and_si512(_mm512_srli_epi32(v, 8), byte);
          if constexpr (blocks > 0) {
            // Each row's two texels in one 64-bit read, eight lanes a gather.
            const __m512i at1 = _mm512_or_si512(row1, iu);
            if (__builtin_popcount(m) <= 8) {
              // Few lanes left: moved together, they are one half's work.
              const __m512i p0 = _mm512_i32gather_epi64(_mm512_castsi512_si256(_mm512_maskz_compress_epi32(m, at)),
                                                        pairs, 8);
              const __m512i p1 = _mm512_i32gather_epi64(_mm512_castsi512_si256(_mm512_maskz_compress_epi32(m, at1)),
                                                        pairs, 8);
              // (Only the low eight lanes matter.)
              const __m512i c00 = _mm512_permutexvar_epi32(evens, p0), c10 = _mm512_permutexvar_epi32(odds, p0);
              const __m512i c01 = _mm512_permutexvar_epi32(evens, p1), c11 = _mm512_permutexvar_epi32(odds, p1);
              const __m512i dst = _mm512_maskz_compress_epi32(m, _mm512_loadu_si512(row + x));
              const __m512i lo = shadeEight<0>(c00, c10, c01, c11, _mm512_maskz_compress_epi32(m, wu),
                                               _mm512_maskz_compress_epi32(m, wv), tint, dst);
              const __m512i packed = _mm512_permutexvar_epi64(order, _mm512_packus_epi16(lo, lo));
              _mm512_mask_storeu_epi32(row + x, m, _mm512_maskz_expand_epi32(m, packed));
            } else {
              const auto m0 = static_cast<__mmask8>(m), m1 = static_cast<__mmask8>(m >> 8);
              const __m512i p00 = _mm512_mask_i32gather_epi64(zero, m0, _mm512_castsi512_si256(at), pairs, 8);
              const __m512i p08 =
                  _mm512_mask_i32gather_epi64(zero, m1, _mm512_extracti64x4_epi64(at, 1), pairs, 8);
              const __m512i p10 = _mm512_mask_i32gather_epi64(zero, m0, _mm512_castsi512_si256(at1), pairs, 8);
              const __m512i p18 =
                  _mm512_mask_i32gather_epi64(zero, m1, _mm512_extracti64x4_epi64(at1, 1), pairs, 8);
              const __m512i c00 = _mm512_permutex2var_epi32(p00, evens, p08);
              const __m512i c10 = _mm512_permutex2var_epi32(p00, odds, p08);
              const __m512i c01 = _mm512_permutex2var_epi32(p10, evens, p18);
              const __m512i c11 = _mm512_permutex2var_epi32(p10, odds, p18);
              const __m512i dst = _mm512_loadu_si512(row + x);
              const __m512i lo = shadeEight<0>(c00, c10, c01, c11, wu, wv, tint, dst);
              const __m512i hi = shadeEight<1>(c00, c10, c01, c11, wu, wv, tint, dst);
              const __m512i packed = _mm512_permutexvar_epi64(order, _mm512_packus_epi16(lo, hi));
              _mm512_mask_storeu_epi32(row + x, m, packed);
            }
          } else {
            const __m512i iu1 = _mm512_and_si512(_mm512_add_epi32(iu, one), widthMask);
            const __m512i c00 = _mm512_mask_i32gather_epi32(zero, m, at, texels, 4);
            const __m512i c10 = _mm512_mask_i32gather_epi32(zero, m, _mm512_or_si512(row0, iu1), texels, 4);
            const __m512i c01 = _mm512_mask_i32gather_epi32(zero, m, _mm512_or_si512(row1, iu), texels, 4);
            const __m512i c11 = _mm512_mask_i32gather_epi32(zero, m, _mm512_or_si512(row1, iu1), texels, 4);
            m &= _mm512_test_epi32_mask(_mm512_or_si512(_mm512_or_si512(c00, c10), _mm512_or_si512(c01, c11)),
                                        opaque);
            if (m) {
              const __m512i dst = _mm512_loadu_si512(row + x);
              const __m512i lo = shadeEight<0>(c00, c10, c01, c11, wu, wv, tint, dst);
              const __m512i hi = shadeEight<1>(c00, c10, c01, c11, wu, wv, tint, dst);
              const __m512i packed = _mm512_permutexvar_epi64(order, _mm512_packus_epi16(lo, hi));
              _mm512_mask_storeu_epi32(row + x, m, packed);
            }
          }
        }
      } else if (entered) {
        break;  // the quad is convex: its pixels in a row are one run
      }
      e0 = _mm512_add_epi32(e0, ex16_0);
      e1 = _mm512_add_epi32(e1, ex16_1);
      e2 = _mm512_add_epi32(e2, ex16_2);
      e3 = _mm512_add_epi32(e3, ex16_3);
      u = _mm512_add_epi32(u, ux16);
      v = _mm512_add_epi32(v, vx16);
    }
  }
}

template <int blocks>
GLIMVEX_AVX512 void blendAll512(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                                int32_t rowBottom, const Sprite& sprite, const Target& t) {
  const __m512i top = _mm512_set1_epi32(rowTop), bottom = _mm512_set1_epi32(rowBottom);
  const __m512i low = _mm512_set1_epi32(0xffff);
  Footprint512<blocks> foot;
  if constexpr (blocks > 0) foot = loadFootprint<blocks>(sprite);
  const auto draw = [&](size_t i) GLIMVEX_AVX512 {
    if (bugs[i].wide) {
      blendWide(bugs[i], rowTop, rowBottom, sprite, t);
    } else {
      blendBug512<blocks>(bugs[i], rowTop, rowBottom, sprite, t, foot);
    }
  };
  // The bugs were set up on other cores: the next sixteen's hits are asked
  // for while this sixteen is drawn.
  const auto hitsAt = [&](size_t at) GLIMVEX_AVX512 {
    const __m512i s = _mm512_loadu_si512(spans + at);
    const __m512i y0 = _mm512_and_si512(s, low), y1 = _mm512_srli_epi32(s, 16);
    const unsigned hits = _mm512_cmplt_epi32_mask(y0, bottom) & _mm512_cmpgt_epi32_mask(y1, top);
    for (unsigned bits = hits; bits; bits &= bits - 1) {
      const char* p = reinterpret_cast<const char*>(bugs + at + static_cast<size_t>(__builtin_ctz(bits)));
      _mm_prefetch(p, _MM_HINT_T0);
      _mm_prefetch(p + sizeof(Bug) - 1, _MM_HINT_T0);
    }
    return hits;
  };
  size_t i = first;
  unsigned hits = i + 16 <= last ? hitsAt(i) : 0;
  for (; i + 16 <= last; i += 16) {
    const unsigned next = i + 32 <= last ? hitsAt(i + 16) : 0;
    for (unsigned bits = hits; bits; bits &= bits - 1) draw(i + static_cast<size_t>(__builtin_ctz(bits)));
    hits = next;
  }
  for (; i < last; ++i) {
    const RowSpan span = spans[i];
    if (span != 0 && spanTop(span) < rowBottom && spanBottom(span) > rowTop) draw(i);
  }
}

}  // namespace

GLIMVEX_AVX512 void blendAvx512(const Bug* bugs, const RowSpan* spans, size_t first, size_t last, int32_t rowTop,
                                int32_t rowBottom, const Sprite& sprite, const Target& t) {
  // Up to 64 x 64 texels the footprint fits in registers.
  const size_t texels = static_cast<size_t>(sprite.width) * static_cast<size_t>(sprite.height);
  if (sprite.footprint == nullptr || sprite.pairs == nullptr || texels > 4096) {
    blendAll512<0>(bugs, spans, first, last, rowTop, rowBottom, sprite, t);
  } else if (texels > 2048) {
    blendAll512<4>(bugs, spans, first, last, rowTop, rowBottom, sprite, t);
  } else if (texels > 1024) {
    blendAll512<2>(bugs, spans, first, last, rowTop, rowBottom, sprite, t);
  } else {
    blendAll512<1>(bugs, spans, first, last, rowTop, rowBottom, sprite, t);
  }
}

#pragma GCC diagnostic pop

}  // namespace glimvex::soft
