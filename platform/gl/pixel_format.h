// Pixel formats: the attribute words a view asks for, and the choice of a
// framebuffer configuration that fits them.
//
// Mesa on a machine without a GPU offers only software configurations, so
// "accelerated" and "no recovery" are preferences here, never requirements: a
// pixel format fails only when no configuration can be had at all.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl/gl_surface.h"

namespace glimvex {

using PixelFormatAttribute = uint32_t;

// The attribute words, with the values the rest of the world uses for them.
enum : PixelFormatAttribute {
  kPixelFormatDoubleBuffer = 5,
  kPixelFormatAuxBuffers = 7,
  kPixelFormatColorSize = 8,
  kPixelFormatAlphaSize = 11,
  kPixelFormatDepthSize = 12,
  kPixelFormatStencilSize = 13,
  kPixelFormatAccumSize = 14,
  kPixelFormatSampleBuffers = 55,
  kPixelFormatSamples = 56,
  kPixelFormatRendererID = 70,
  kPixelFormatNoRecovery = 72,
  kPixelFormatAccelerated = 73,
  kPixelFormatScreenMask = 84,
  kPixelFormatOpenGLProfile = 99,
};

// What an attribute list asks for; -1 sizes were not given.
struct PixelFormatRequest {
  bool accelerated = false;
  bool doubleBuffer = false;
  bool noRecovery = false;
  int colorSize = -1;
  int alphaSize = -1;
  int depthSize = -1;
  int stencilSize = -1;
};

// Reads a 0-terminated attribute list. Words that take a value consume the
// next word (so "DepthSize, 0" is a value, not the end);
// words this platform does not know are skipped.
PixelFormatRequest parsePixelFormatAttributes(const PixelFormatAttribute* attributes);

// The best configuration for the request, as an index into configs, or -1 when
// configs is empty. In order of weight: acceleration when asked for (a
// hardware config with a depth buffer nobody uses beats a software one),
// double buffering as asked, the colour size nearest the request (8-bit
// channels first, the layout frames are read back in), the alpha, depth and
// stencil sizes nearest the request, and finally the back end's own order.
int chooseConfig(const PixelFormatRequest& request, const std::vector<GLConfigInfo>& configs);

// What the surface factories ask for unless told otherwise: a double-buffered,
// accelerated if possible, 32-bit colour format without depth.
inline constexpr PixelFormatAttribute kStandardPixelFormat[] = {
    kPixelFormatAccelerated, kPixelFormatDoubleBuffer, kPixelFormatNoRecovery,
    kPixelFormatColorSize, 32, kPixelFormatDepthSize, 0, 0};

// A pixel format: the request and the configuration it was matched to.
class PixelFormat {
 public:
  // Matches the attribute list against what the surface can draw with. Null
  // when there is no surface or it reports no configuration.
  static std::unique_ptr<PixelFormat> initWithAttributes(const PixelFormatAttribute* attributes,
                                                                 GLSurface* surface);

  const PixelFormatRequest& request() const { return request_; }
  const GLConfigInfo& config() const { return config_; }

 private:
  PixelFormat(PixelFormatRequest request, GLConfigInfo config)
      : request_(request), config_(config) {}
  PixelFormatRequest request_;
  GLConfigInfo config_;
};

}  // namespace glimvex
