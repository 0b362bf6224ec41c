/*
 * Parses a zero-terminated attribute list into a request, and ranks configurations by how closely
 * they match such a request. initWithAttributes does no ranking: it pairs the parsed request with
 * the configuration its surface already has, so the attributes never change that configuration.
 */
#include "platform/pixel_format.h"

#include <cstdlib>
#include <tuple>

namespace glimvex {

namespace {
// Also lists words the parser ignores, such as NSOpenGLPFASamples: their value must still be
// skipped, or it would be read as the next attribute.
bool takesValue(NSOpenGLPixelFormatAttribute word) {
  switch (word) {
    case NSOpenGLPFAAuxBuffers:
    case NSOpenGLPFAColorSize:
    case NSOpenGLPFAAlphaSize:
    case NSOpenGLPFADepthSize:
    case NSOpenGLPFAStencilSize:
    case NSOpenGLPFAAccumSize:
    case NSOpenGLPFASampleBuffers:
    case NSOpenGLPFASamples:
    case NSOpenGLPFARendererID:
    case NSOpenGLPFAScreenMask:
    case NSOpenGLPFAOpenGLProfile:
      return true;
    default:
      return false;
  }
}

// A negative wish means no preference and costs nothing; otherwise excess counts like shortage: 24
// wanted costs 8 against 16 or 32.
int distance(int wanted, int have) { return wanted < 0 ? 0 : std::abs(wanted - have); }
}  // namespace

PixelFormatRequest parsePixelFormatAttributes(const NSOpenGLPixelFormatAttribute* attributes) {
  PixelFormatRequest r;
  if (!attributes) return r;
  for (const NSOpenGLPixelFormatAttribute* a = attributes; *a != 0; ++a) {
    const NSOpenGLPixelFormatAttribute word = *a;
    if (!takesValue(word)) {
      if (word == NSOpenGLPFAAccelerated) r.accelerated = true;
      if (word == NSOpenGLPFADoubleBuffer) r.doubleBuffer = true;
      if (word == NSOpenGLPFANoRecovery) r.noRecovery = true;
      continue;
    }
    const int value = static_cast<int>(a[1]);
    if (word == NSOpenGLPFAColorSize) r.colorSize = value;
    if (word == NSOpenGLPFAAlphaSize) r.alphaSize = value;
    if (word == NSOpenGLPFADepthSize) r.depthSize = value;
    if (word == NSOpenGLPFAStencilSize) r.stencilSize = value;
    // Steps over the value, so a 0 after NSOpenGLPFADepthSize is a depth, not the end of the list.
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
    // Tuples compare left to right, so an earlier term outweighs all later ones: a colour distance
    // of 0 with depth off by 8 beats a colour distance of 8 with exact depth.
    const auto key = std::make_tuple(
        request.accelerated && !c.accelerated ? 1 : 0, request.doubleBuffer != c.doubleBuffer ? 1 : 0,
        distance(request.colorSize, c.colorBits()), eightBit ? 0 : 1, distance(request.alphaSize, c.alpha),
        distance(request.depthSize, c.depth), distance(request.stencilSize, c.stencil));
    // bestKey starts as all zeros, which no key can undercut, so the first configuration is taken
    // unconditionally. On a tie the earlier one stays; an empty list gives -1.
    if (best < 0 || key < bestKey) {
      best = static_cast<int>(i);
      bestKey = key;
    }
  }
  return best;
}

}  // namespace glimvex

std::unique_ptr<NSOpenGLPixelFormat> NSOpenGLPixelFormat::initWithAttributes(
    const NSOpenGLPixelFormatAttribute* attributes, glimvex::GLSurface* surface) {
  if (!surface) return nullptr;
  const std::optional<glimvex::GLConfigInfo> config = surface->pixelConfig();
  if (!config) return nullptr;
  return std::unique_ptr<NSOpenGLPixelFormat>(
      new NSOpenGLPixelFormat(glimvex::parsePixelFormatAttributes(attributes), *config));
}
