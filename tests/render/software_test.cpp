// The software tier: its kernels against a plain reference blend of the same
// bugs (bit for bit), every kernel the CPU has against the others, its
// pictures against the GL's on seeded swarms (within the tolerance, the
// same pixels covered), and when it is chosen.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/core/resources.h"
#include "platform/gl/egl_surface.h"
#include "platform/media/image.h"
#include "render/GlimvexOpenGLView.h"
#include "render/SoftRaster.h"
#include "render/SoftwareRenderer.h"
#include "simulation/BugBatch.h"
#include "support.h"

namespace {

using glimvex::Renderer;
using rendertest::Drawing;
namespace soft = glimvex::soft;

// ---- The reference: every bug, every pixel of its box, in 64 bits, with
// exact divisions; nothing skipped, nothing stepped.

uint32_t roundDiv255(uint64_t x) { return static_cast<uint32_t>((2 * x + 255) / 510); }

void referenceBlend(const std::vector<soft::Bug>& bugs, const std::vector<soft::RowSpan>& spans,
                    const soft::Sprite& sp, const soft::Target& t) {
  const auto texel = [&](int64_t u, int64_t v) {
    const int64_t w = sp.width, h = sp.height;
    return sp.texels[((v % h + h) % h) * w + ((u % w + w) % w)];
  };
  const auto channel = [](uint32_t c, int k) { return (c >> (8 * k)) & 255; };
  for (size_t i = 0; i < bugs.size(); ++i) {
    if (spans[i] == 0) continue;
    const soft::Bug& b = bugs[i];
    for (int64_t y = b.y0; y < b.y1; ++y) {
      for (int64_t x = b.x0; x < b.x1; ++x) {
        const int64_t dx = x - b.x0, dy = y - b.y0;
        bool inside = true;
        for (int k = 0; k < 4; ++k) inside = inside && b.e[k] + int64_t{b.ex[k]} * dx + int64_t{b.ey[k]} * dy >= 0;
        if (!inside) continue;
        const auto u = static_cast<int32_t>(static_cast<uint32_t>(b.u + int64_t{b.ux} * dx + int64_t{b.uy} * dy));
        const auto v = static_cast<int32_t>(static_cast<uint32_t>(b.v + int64_t{b.vx} * dx + int64_t{b.vy} * dy));
        const int64_t iu = static_cast<int64_t>(std::floor(u / 65536.0)), iv = static_cast<int64_t>(std::floor(v / 65536.0));
        const uint32_t wu = static_cast<uint32_t>((u - iu * 65536) / 256), wv = static_cast<uint32_t>((v - iv * 65536) / 256);
        const uint32_t c00 = texel(iu, iv), c10 = texel(iu + 1, iv), c01 = texel(iu, iv + 1), c11 = texel(iu + 1, iv + 1);
        uint32_t f[4];
        for (int k = 0; k < 4; ++k) {
          const uint32_t top = (channel(c00, k) * (256 - wu) + channel(c10, k) * wu + 128) / 256;
          const uint32_t bottom = (channel(c01, k) * (256 - wu) + channel(c11, k) * wu + 128) / 256;
          const uint32_t tex = (top * (256 - wv) + bottom * wv + 128) / 256;
          f[k] = roundDiv255(tex * channel(b.tint, k));
        }
        uint32_t* p = t.pixels + static_cast<size_t>(t.height - 1 - y) * static_cast<size_t>(t.stride) + x;
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k) out |= roundDiv255(f[k] * f[3] + channel(*p, k) * (255 - f[3])) << (8 * k);
        *p = out;
      }
    }
  }
}

// A target of its own, cleared to a colour, with its padding.
struct Canvas {
  Canvas(int w, int h) : pixels(static_cast<size_t>((w + soft::kPadding + 15) / 16 * 16) * h + 64, 0xff102030u) {
    target.width = w;
    target.height = h;
    target.stride = (w + soft::kPadding + 15) / 16 * 16;
    target.pixels = pixels.data();
  }
  // The picture's own pixels (padding left out).
  std::vector<uint32_t> visible() const {
    std::vector<uint32_t> v;
    for (int y = 0; y < target.height; ++y)
      v.insert(v.end(), pixels.begin() + static_cast<long>(y) * target.stride,
               pixels.begin() + static_cast<long>(y) * target.stride + target.width);
    return v;
  }
  std::vector<uint32_t> pixels;
  soft::Target target;
};

// Random bugs over a w x h picture, as the batch would hand them over: every
// angle, sizes from a pixel to wider than the picture, some partly or wholly
// off it, tints from transparent to opaque (some beyond 0..1, clamped).
struct Scenario {
  std::vector<soft::Bug> bugs;
  std::vector<soft::RowSpan> spans;
  std::vector<uint32_t> texels;
  soft::Sprite sprite;
  soft::SpriteTables tables;
};

// The sprite's texels, row 0 first; none given: random ones, 40% of them
// transparent, as round sprites have. Bugs of half sides up to `largest`,
// and with `giants` a few of thousands.
Scenario randomScenario(unsigned seed, int w, int h, int spriteWidth, int spriteHeight, size_t count,
                        std::vector<uint32_t> texels = {}, float largest = 14, bool giants = true) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0, 1);
  Scenario s;
  s.texels = std::move(texels);
  if (s.texels.empty()) {
    s.texels.resize(static_cast<size_t>(spriteWidth) * spriteHeight);
    for (uint32_t& t : s.texels) {
      t = static_cast<uint32_t>(rng());
      if (unit(rng) < 0.4f) t &= 0x00ffffffu;
    }
  }
  s.sprite = {spriteWidth, spriteHeight, __builtin_ctz(static_cast<unsigned>(spriteWidth)),
              static_cast<uint32_t>(spriteWidth - 1), static_cast<uint32_t>(spriteHeight - 1), s.texels.data()};
  s.tables.build(s.sprite);
  glimvex::BugBatch batch;
  batch.begin(glimvex::orthoMatrix(0, 480.0 * w / h, 0, 480, -99000, 99000), 1);
  for (size_t i = 0; i < count; ++i) {
    const float r = unit(rng);
    batch.setColor(1.2f * unit(rng), unit(rng), unit(rng), r > 0.9f ? 0.0f : 1.1f * unit(rng));
    batch.add(-40 + (480.0f * w / h + 80) * unit(rng), -40 + 560 * unit(rng), static_cast<float>(i), 360 * unit(rng));
  }
  // Each bug its own size: expand one at a time with its own half side.
  std::vector<glimvex::BatchVertex> corners(count * 4);
  std::mt19937 sizes(seed + 1);
  for (size_t i = 0; i < count; ++i) {
    glimvex::BugBatch one;
    const float r = unit(sizes);
    one.begin(glimvex::orthoMatrix(0, 480.0 * w / h, 0, 480, -99000, 99000),
              r < 0.03f && giants ? 1500 + 3000 * unit(sizes) : 0.2f + largest * unit(sizes));
    const glimvex::BugInstance& b = batch.instances()[i];
    one.setColor(b.r, b.g, b.b, b.a);
    one.add(b.x, b.y, b.z, b.angle);
    one.expandQuads(0, 1, corners.data() + i * 4);
  }
  soft::Setup setup;
  setup.width = w;
  setup.height = h;
  setup.halfWidth = w * 0.5f;
  setup.halfHeight = h * 0.5f;
  setup.spriteWidth = spriteWidth;
  setup.spriteHeight = spriteHeight;
  s.bugs.resize(count);
  s.spans.resize(count);
  soft::setUp(setup, corners.data(), 0, count, s.bugs.data(), s.spans.data());
  return s;
}

TEST(SoftwareKernels, BlendExactlyAsTheReference) {
  struct Case {
    unsigned seed;
    int width, height, sprite;
    size_t bugs;
  };
  for (const Case c : {Case{1, 203, 157, 32, 3000}, Case{2, 64, 480, 16, 800}, Case{3, 640, 37, 32, 1500},
                       Case{4, 1, 1, 2, 50}}) {
    const Scenario s = randomScenario(c.seed, c.width, c.height, c.sprite, c.sprite, c.bugs);
    size_t wide = 0, drawn = 0;
    for (size_t i = 0; i < s.bugs.size(); ++i) {
      drawn += s.spans[i] != 0;
      wide += s.spans[i] != 0 && s.bugs[i].wide;
    }
    if (c.width > 1) {
      ASSERT_GT(drawn, c.bugs / 4) << "many bugs touch the picture";
      ASSERT_GT(wide, 0u) << "some bugs take the 64-bit path, case " << c.seed;
    }
    Canvas reference(c.width, c.height);
    referenceBlend(s.bugs, s.spans, s.sprite, reference.target);
    for (const soft::KernelChoice& k : soft::availableKernels()) {
      SCOPED_TRACE(std::string(k.name) + ", case " + std::to_string(c.seed));
      // In uneven bands, and the bugs in two pieces, as the pool hands them out.
      Canvas mine(c.width, c.height);
      const size_t half = c.bugs / 3;
      const int32_t cuts[] = {0, c.height / 7, c.height / 2, c.height / 2 + 1, c.height};
      for (size_t piece = 0; piece < 2; ++piece) {
        for (int band = 0; band + 1 < 5; ++band) {
          k.kernel(s.bugs.data(), s.spans.data(), piece == 0 ? 0 : half, piece == 0 ? half : c.bugs, cuts[band],
                   cuts[band + 1], s.sprite, mine.target);
        }
      }
      const std::vector<uint32_t> a = reference.visible(), b = mine.visible();
      size_t differing = 0;
      for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
      EXPECT_EQ(differing, 0u);
      // The padding is written back as it was.
      for (int y = 0; y < c.height; ++y)
        for (int x = c.width; x < mine.target.stride; ++x)
          ASSERT_EQ(mine.pixels[static_cast<size_t>(y) * mine.target.stride + x], 0xff102030u);
    }
  }
}

// The picture kernel `k` blends from `s`, in uneven bands and the bugs in
// two pieces, as the pool hands them out.
std::vector<uint32_t> blendInBands(const Scenario& s, int width, int height, const soft::KernelChoice& k) {
  Canvas mine(width, height);
  const size_t half = s.bugs.size() / 3;
  const int32_t cuts[] = {0, height / 7, height / 2, height / 2 + 1, height};
  for (size_t piece = 0; piece < 2; ++piece)
    for (int band = 0; band + 1 < 5; ++band)
      k.kernel(s.bugs.data(), s.spans.data(), piece == 0 ? 0 : half, piece == 0 ? half : s.bugs.size(), cuts[band],
               cuts[band + 1], s.sprite, mine.target);
  return mine.visible();
}

// A sprite's texels, row 0 first, RGBA8 (alpha in the top byte).
struct SpriteCase {
  const char* name;
  int width, height;
  std::function<uint32_t(int x, int y)> texel;  // empty: transparent
};

std::vector<uint32_t> texelsOf(const SpriteCase& c) {
  std::vector<uint32_t> t(static_cast<size_t>(c.width) * c.height, 0x00ffffffu);
  if (c.texel)
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) t[static_cast<size_t>(y) * c.width + x] = c.texel(x, y);
  return t;
}

// The real sprites as the program makes them (drawn at the slot's size)
// and at their own size.
std::vector<uint32_t> realSprite(const char* name, int side) {
  const auto image = glimvex::Image::initWithContentsOfFile(glimvex::pathForResource(name, "png"));
  EXPECT_TRUE(image) << name;
  if (!image) return std::vector<uint32_t>(static_cast<size_t>(side) * side, 0);
  const glimvex::Bitmap b = image->scaledRepresentation(side, side);
  EXPECT_EQ(b.samplesPerPixel(), 4) << name;
  std::vector<uint32_t> t(static_cast<size_t>(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v |= uint32_t{b.sample(x, y, k)} << (8 * k);
      t[static_cast<size_t>(y) * side + x] = v;
    }
  return t;
}

TEST(SoftwareKernels, EverySpriteShapeBlendsExactlyAsTheReference) {
  // Opaque texels only where the filter's neighbours wrap around, or only
  // where its footprint of one texel spreads to the next, in sprites whose
  // tables take each of the kernels' paths (held in registers, gathered,
  // none at all past kTableTexels).
  const auto opaque = [](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x * 40 + y * 7 + 90); };
  const auto only = [&](std::function<bool(int, int)> where) {
    return [=](int x, int y) { return where(x, y) ? opaque(x, y) : 0x00405060u; };
  };
  std::vector<SpriteCase> cases;
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{2, 2}, {32, 32}, {64, 32}, {64, 64}, {128, 32},
                                                            {128, 64}}) {
    cases.push_back({"far corner", w, h, only([=](int x, int y) { return x == w - 1 && y == h - 1; })});
    cases.push_back({"first texel", w, h, only([](int x, int y) { return x == 0 && y == 0; })});
    cases.push_back({"right column", w, h, only([=](int x, int) { return x == w - 1; })});
    cases.push_back({"bottom row", w, h, only([=](int, int y) { return y == h - 1; })});
    cases.push_back({"left column", w, h, only([](int x, int) { return x == 0; })});
    cases.push_back({"top row", w, h, only([](int, int y) { return y == 0; })});
    cases.push_back({"faint checks", w, h, only([](int x, int y) { return (x ^ y) % 5 == 0; })});
    cases.push_back({"transparent", w, h, {}});
  }
  unsigned seed = 100;
  const auto check = [&](const std::string& name, int w, int h, std::vector<uint32_t> texels, bool anything) {
    // Bugs up to half the picture's height, so that even one texel of a
    // large sprite is under some pixels' filter.
    const int width = 200, height = 150;
    const Scenario s = randomScenario(++seed, width, height, w, h, 500, std::move(texels), 80, false);
    SCOPED_TRACE(name + " " + std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(s.sprite.footprint != nullptr, w * h <= soft::kTableTexels) << "tables up to kTableTexels";
    Canvas reference(width, height);
    referenceBlend(s.bugs, s.spans, s.sprite, reference.target);
    const std::vector<uint32_t> expected = reference.visible();
    const long changed = std::count_if(expected.begin(), expected.end(), [](uint32_t p) { return p != 0xff102030u; });
    if (anything) {
      EXPECT_GT(changed, 20) << "the sprite shows";
    } else {
      EXPECT_EQ(changed, 0) << "a transparent sprite changes nothing";
    }
    for (const soft::KernelChoice& k : soft::availableKernels()) {
      const std::vector<uint32_t> mine = blendInBands(s, width, height, k);
      size_t differing = 0;
      for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != mine[i];
      EXPECT_EQ(differing, 0u) << k.name;
    }
  };
  for (const SpriteCase& c : cases) check(c.name, c.width, c.height, texelsOf(c), static_cast<bool>(c.texel));
  for (const char* name : {"c0", "circle", "square"})
    for (int side : {32, 64}) check(name, side, side, realSprite(name, side), true);
}

TEST(SoftwareKernels, TheBaselineIsAlwaysThereAndTheChoiceCanBeForced) {
  const std::vector<soft::KernelChoice> kernels = soft::availableKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.front().name, "baseline");
  setenv("GLIMVEX_SOFT_KERNEL", "baseline", 1);
  EXPECT_STREQ(soft::bestKernel().name, "baseline");
  setenv("GLIMVEX_SOFT_KERNEL", "no-such-kernel", 1);
  EXPECT_STREQ(soft::bestKernel().name, kernels.back().name);
  unsetenv("GLIMVEX_SOFT_KERNEL");
  EXPECT_STREQ(soft::bestKernel().name, kernels.back().name);
}

Drawing render(int level, int width, int height, Renderer renderer, int sprite = 0, bool bars = false,
               int frames = 60, const std::function<void()>& afterSetUp = {}) {
  std::string error;
  auto surface = glimvex::createOffscreenSurface(width, height, &error);
  EXPECT_TRUE(surface) << error;
  if (!surface) return {};
  return rendertest::drawSeededSwarm(*surface, level, frames, renderer, glimvex::BatchRenderer::Tier::Unset, sprite,
                                     bars, afterSetUp);
}

// How far the software picture is from the GL's.
struct Difference {
  int largest = 0;          // in any colour channel
  long differing = 0;       // pixels with any channel off
  long lit = 0;             // pixels the GL lit
};

Difference compare(const rendertest::Picture& gl, const rendertest::Picture& sw) {
  Difference d;
  for (int y = 0; y < gl.height; ++y) {
    for (int x = 0; x < gl.width; ++x) {
      const unsigned char *a = gl.at(x, y), *b = sw.at(x, y);
      int worst = 0;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
      d.largest = std::max(d.largest, worst);
      d.differing += worst > 0;
      d.lit += (a[0] | a[1] | a[2]) != 0;
    }
  }
  return d;
}

// Within this many levels of 255 per channel of the GL's picture. The two
// differ in rounding: the GL filters and blends in its own fixed and
// floating point, and every bug over a pixel can round it once more.
constexpr int kTolerance = 8;

struct SeededCase {
  const char* name;
  int level, width, height, sprite;
  bool bars;
};

// The pixels a swarm covers: drawn untextured over a transparent clear
// colour, every bug (opaque enough to be drawn at all) leaves alpha in each
// pixel it covers and none elsewhere.
long coverageMisses(const SeededCase& c);

class SoftwareAgainstGL : public ::testing::TestWithParam<SeededCase> {};

TEST_P(SoftwareAgainstGL, WithinTheToleranceWithTheSamePixelsCovered) {
  const SeededCase c = GetParam();
  const Drawing gl = render(c.level, c.width, c.height, Renderer::Batched, c.sprite, c.bars);
  const Drawing sw = render(c.level, c.width, c.height, Renderer::Software, c.sprite, c.bars);
  ASSERT_EQ(gl.picture.rgba.size(), sw.picture.rgba.size());
  const Difference d = compare(gl.picture, sw.picture);
  ASSERT_GT(d.lit, static_cast<long>(c.width) * c.height / 20) << "the swarm is on the picture";
  const long misses = coverageMisses(c);
  std::printf("[ software ] %-14s largest %d, %.2f%% of pixels differ (%.2f%% of the lit ones), %ld coverage misses\n",
              c.name, d.largest, 100.0 * d.differing / (c.width * c.height), 100.0 * d.differing / d.lit, misses);
  EXPECT_LE(d.largest, kTolerance);
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(sw.currentColor, gl.currentColor) << "the last bug's colour stays current";
}

long coverageMisses(const SeededCase& c) {
  const auto untextured = [] {
    glDisable(GL_TEXTURE_2D);
    glClearColor(0, 0, 0, 0);
  };
  const Drawing gl = render(c.level, c.width, c.height, Renderer::Batched, c.sprite, c.bars, 60, untextured);
  const Drawing sw = render(c.level, c.width, c.height, Renderer::Software, c.sprite, c.bars, 60, untextured);
  long covered = 0, misses = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      covered += gl.picture.at(x, y)[3] != 0;
      misses += (gl.picture.at(x, y)[3] != 0) != (sw.picture.at(x, y)[3] != 0);
    }
  }
  EXPECT_GT(covered, static_cast<long>(c.width) * c.height / 20) << "the swarm covers some of the picture";
  return misses;
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, SoftwareAgainstGL,
    ::testing::Values(SeededCase{"level0", 0, 640, 360, 0, false}, SeededCase{"level1", 1, 640, 360, 0, false},
                      SeededCase{"level2", 2, 640, 360, 0, false}, SeededCase{"level3", 3, 640, 360, 0, false},
                      SeededCase{"level4", 4, 640, 360, 0, false}, SeededCase{"circle", 2, 480, 480, 1, false},
                      SeededCase{"square", 2, 480, 480, 2, false}, SeededCase{"shape320x240", 1, 320, 240, 0, false},
                      SeededCase{"shape1280x720", 1, 1280, 720, 0, false},
                      SeededCase{"shape200x600", 1, 200, 600, 0, false},
                      SeededCase{"shape901x333", 1, 901, 333, 0, false},
                      SeededCase{"bars", 3, 640, 480, 1, true}),
    [](const ::testing::TestParamInfo<SeededCase>& info) { return std::string(info.param.name); });

TEST(SoftwareDispatch, EveryKernelGivesTheSamePicture) {
  const std::vector<soft::KernelChoice> kernels = soft::availableKernels();
  std::vector<Drawing> drawings;
  for (const soft::KernelChoice& k : kernels) {
    setenv("GLIMVEX_SOFT_KERNEL", k.name, 1);
    drawings.push_back(render(4, 901, 333, Renderer::Software, 0, false, 60));
  }
  unsetenv("GLIMVEX_SOFT_KERNEL");
  ASSERT_GT(drawings.front().picture.litPixels(), 901 * 333 / 40);
  for (size_t i = 1; i < drawings.size(); ++i)
    EXPECT_EQ(rendertest::differingPixels(drawings.front().picture, drawings[i].picture), 0) << kernels[i].name;
}

// This machine's GL reads the picture where the pool blended it; the copy
// into a texture, kept for GLs that cannot, shows the same pixels.
TEST(SoftwareTier, ShowsItsPictureInPlaceAsTheUploadWouldShowIt) {
  const Drawing direct = render(4, 901, 333, Renderer::Software, 0, false, 60);
  setenv("GLIMVEX_SOFT_UPLOAD", "1", 1);
  const Drawing uploaded = render(4, 901, 333, Renderer::Software, 0, false, 60);
  unsetenv("GLIMVEX_SOFT_UPLOAD");
  EXPECT_TRUE(direct.shownDirectly);
  EXPECT_FALSE(uploaded.shownDirectly);
  ASSERT_GT(direct.picture.litPixels(), 901 * 333 / 40);
  EXPECT_EQ(rendertest::differingPixels(direct.picture, uploaded.picture), 0);
}

TEST(SoftwareTier, ChosenByTheGLRendererUnlessForced) {
  struct Case {
    Renderer wanted;
    const char* glRenderer;
    Renderer chosen;
  };
  for (const Case c : {
           Case{Renderer::Auto, "llvmpipe (LLVM 15.0.6, 256 bits)", Renderer::Software},
           Case{Renderer::Auto, "softpipe", Renderer::Software},
           Case{Renderer::Auto, "Mesa X11 swrast", Renderer::Software},
           Case{Renderer::Auto, "Software Rasterizer", Renderer::Software},
           Case{Renderer::Auto, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Renderer::Batched},
           Case{Renderer::Auto, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", Renderer::Batched},
           Case{Renderer::Auto, "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", Renderer::Batched},
           Case{Renderer::Auto, nullptr, Renderer::Batched},
           Case{Renderer::Batched, "llvmpipe (LLVM 15.0.6, 256 bits)", Renderer::Batched},
           Case{Renderer::PerBug, "llvmpipe (LLVM 15.0.6, 256 bits)", Renderer::PerBug},
           Case{Renderer::Software, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Renderer::Software},
       }) {
    EXPECT_EQ(GlimvexOpenGLView::choose(c.wanted, c.glRenderer), c.chosen) << (c.glRenderer ? c.glRenderer : "null");
  }
}

TEST(SoftwareTier, AViewLeftToChooseBlendsInSoftwareOnThisMachinesGL) {
  std::string error;
  auto surface = glimvex::createOffscreenSurface(320, 240, &error);
  ASSERT_TRUE(surface) << error;
  surface->makeCurrentContext();
  const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_TRUE(glimvex::SoftwareRenderer::isSoftwareGL(name)) << "the suite runs on Mesa's software GL, not " << name;
  rendertest::resetTable();
  EXPECT_EQ(GlimvexOpenGLView::initWithFrame(glimvex::makeRect(0, 0, 320, 240), surface.get(), rendertest::table())
                ->renderer(),
            Renderer::Auto)
      << "the default";
  const Drawing d = rendertest::drawSeededSwarm(*surface, 1, 20, Renderer::Auto);
  EXPECT_EQ(d.chosen, Renderer::Software);
  EXPECT_TRUE(d.softwareDrew) << "and it drew the frames";
  const Drawing forced = rendertest::drawSeededSwarm(*surface, 1, 20, Renderer::Batched);
  EXPECT_EQ(forced.chosen, Renderer::Batched);
  EXPECT_FALSE(forced.softwareDrew);
}

TEST(SoftwareTier, ThreadsFollowTheCpusThisProcessMayUse) {
  EXPECT_EQ(glimvex::SoftwareRenderer::threadsFor(1), 0) << "one CPU: the caller's thread alone";
  EXPECT_EQ(glimvex::SoftwareRenderer::threadsFor(2), 1);
  EXPECT_EQ(glimvex::SoftwareRenderer::threadsFor(15), 14);
}

}  // namespace
