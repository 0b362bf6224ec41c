/*
 * Parses attribute lists into requests, ranks configurations against a request, and pairs a
 * request with a surface's configuration. PixelFormat::initWithAttributes takes the configuration
 * the surface reports and does not call chooseConfig, so there the request is recorded but changes
 * nothing.
 */
#include "platform/gl/pixel_format.h"

#include <cstdlib>
#include <tuple>

namespace glimvex {

namespace {
// A word missing here is read as a flag and its value as the next word: without
// kPixelFormatSamples, a sample count of 8 would pass for kPixelFormatColorSize.
bool takesValue(PixelFormatAttribute word) {
  switch (word) {
    case kPixelFormatAuxBuffers:
    case kPixelFormatColorSize:
    case kPixelFormatAlphaSize:
    case kPixelFormatDepthSize:
    case kPixelFormatStencilSize:
    case kPixelFormatAccumSize:
    case kPixelFormatSampleBuffers:
    case kPixelFormatSamples:
    case kPixelFormatRendererID:
    case kPixelFormatScreenMask:
    case kPixelFormatOpenGLProfile:
      return true;
    default:
      return false;
  }
}

// A size not given costs 0 for every configuration, so it never sways the choice.
int distance(int wanted, int have) { return wanted < 0 ? 0 : std::abs(wanted - have); }
}  // namespace

PixelFormatRequest parsePixelFormatAttributes(const PixelFormatAttribute* attributes) {
  PixelFormatRequest r;
  if (!attributes) return r;
  for (const PixelFormatAttribute* a = attributes; *a != 0; ++a) {
    const PixelFormatAttribute word = *a;
    if (!takesValue(word)) {
      if (word == kPixelFormatAccelerated) r.accelerated = true;
      if (word == kPixelFormatDoubleBuffer) r.doubleBuffer = true;
      if (word == kPixelFormatNoRecovery) r.noRecovery = true;
      continue;
    }
    // The list must hold a value here and still end in its own 0.
    const int value = static_cast<int>(a[1]);
    if (word == kPixelFormatColorSize) r.colorSize = value;
    if (word == kPixelFormatAlphaSize) r.alphaSize = value;
    if (word == kPixelFormatDepthSize) r.depthSize = value;
    if (word == kPixelFormatStencilSize) r.stencilSize = value;
    ++a;
  }
  return r;
}

int chooseConfig(const PixelFormatRequest& request, const std::vector<GLConfigInfo>& configs) {
  int best = -1;
  std::tuple<int, int, int, int, int, int, int> bestKey{};
  for (size_t i = 0; i < configs.size(); ++i) {
    const GLConfigInfo& c = configs[i];
    const bool eightBit = c.red == 8 && c.green == 8 && c.blue == 8;
    // Tuples compare left to right, so a later entry only breaks ties. Unrequested acceleration
    // costs nothing, but unrequested double buffering does.
    const auto key = std::make_tuple(
        request.accelerated && !c.accelerated ? 1 : 0, request.doubleBuffer != c.doubleBuffer ? 1 : 0,
        distance(request.colorSize, c.colorBits()), eightBit ? 0 : 1, distance(request.alphaSize, c.alpha),
        distance(request.depthSize, c.depth), distance(request.stencilSize, c.stencil));
    // The first configuration must be taken outright, as no key is below the all-zero bestKey.
    // Strict less-than keeps the earlier of equals.
    if (best < 0 || key < bestKey) {
      best = static_cast<int>(i);
      bestKey = key;
    }
  }
  return best;
}

std::unique_ptr<PixelFormat> PixelFormat::initWithAttributes(
    const PixelFormatAttribute* attributes, GLSurface* surface) {
  if (!surface) return nullptr;
  const std::optional<GLConfigInfo> config = surface->pixelConfig();
  if (!config) return nullptr;
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<PixelFormat>(
      new PixelFormat(parsePixelFormatAttributes(attributes), *config));
}

}  // namespace glimvex
