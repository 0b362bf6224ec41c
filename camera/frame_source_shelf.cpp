/*
 * Keeps a process-wide list of weak references to running frame sources, so that a request for the
 * same camera and crop shape gets the object that is already open. A lookup first drops dead
 * entries, then compares the request with the options each live source was opened with. When
 * sharedFrameSource returns null, a caller that opens its own source passes it to
 * shelveFrameSource for later lookups.
 */
#include "camera/frame_source_shelf.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "camera/GlimvexVideoInput.h"

namespace glimvex {
namespace {

std::vector<std::weak_ptr<GlimvexVideoInput>>& shelf() {
  static std::vector<std::weak_ptr<GlimvexVideoInput>> sources;
  return sources;
}

bool crops(const CameraOptions& o) { return o.cropWidth > 0 && o.cropHeight > 0; }

// "" and "default" both name the first camera.
bool sameSource(const std::string& a, const std::string& b) {
  auto norm = [](const std::string& s) { return s == "default" ? std::string() : s; };
  return norm(a) == norm(b);
}

bool sameShape(const CameraOptions& a, const CameraOptions& b) {
  if (crops(a) != crops(b)) return false;
  // Cross-multiplied to compare ratios without rounding: 640 × 480 and 320 × 240 both give 153600
  // and match. The 64-bit operand keeps the product from overflowing int.
  return !crops(a) || int64_t{a.cropWidth} * b.cropHeight == int64_t{b.cropWidth} * a.cropHeight;
}

}  // namespace

bool shareableInProcess(const CameraOptions& o) { return !o.pacedClock && !o.openControls && !o.watchdogClock; }

std::shared_ptr<GlimvexVideoInput> sharedFrameSource(const CameraOptions& options) {
  auto& sources = shelf();
  sources.erase(std::remove_if(sources.begin(), sources.end(), [](const auto& w) { return w.expired(); }),
                sources.end());
  if (!shareableInProcess(options)) return nullptr;
  for (const auto& weak : sources) {
    // The lock keeps the source alive from these checks to the return.
    std::shared_ptr<GlimvexVideoInput> source = weak.lock();
    if (!source || !source->pointer()) continue;  // stopped
    const CameraOptions& opened = source->options();
    if (shareableInProcess(opened) && sameSource(opened.source, options.source) && sameShape(opened, options))
      return source;
  }
  return nullptr;
}

void shelveFrameSource(const std::shared_ptr<GlimvexVideoInput>& source) {
  if (!source || !shareableInProcess(source->options())) return;
  auto& sources = shelf();
  // A source already listed is not added twice.
  for (const auto& weak : sources)
    if (weak.lock() == source) return;
  sources.push_back(source);
}

}  // namespace glimvex
