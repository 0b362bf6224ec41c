// The process-wide parameter table through which camera, controller, views and
// bugs exchange values. Everything is touched from the main thread only; when
// several module views live in one process they share these, latest writer wins.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/geometry.h"


// A camera frame as the swarm sees it: an object owning its pixel bytes
// (200 x 150 RGBA, rows of 800 bytes, top row first). The camera subsystem
// provides the concrete type.
class FrameImage {
 public:
  virtual ~FrameImage() = default;
  virtual unsigned char* bitmapData() = 0;
};

// An object carrying its own recursive monitor, the way the frame lock is the
// monitor of the texture manager. The renderer's texture manager derives from it.
class MonitorObject {
 public:
  virtual ~MonitorObject() = default;
  std::recursive_mutex& monitor() const { return monitor_; }

 private:
  mutable std::recursive_mutex monitor_;
};

// Holds the frame lock for a scope (the monitor of `textures`); a no-op while
// no texture manager is published, when no frame can exist either. Leaving the
// scope by an exception releases it too.
class MonitorObject;
extern MonitorObject* textures;

class FrameLock {
 public:
  FrameLock();
  ~FrameLock() {
    if (held_) held_->unlock();
  }
  FrameLock(const FrameLock&) = delete;
  FrameLock& operator=(const FrameLock&) = delete;

 private:
  std::recursive_mutex* held_;
};

inline FrameLock::FrameLock() : held_(textures ? &textures->monitor() : nullptr) {
  if (held_) held_->lock();
}

// The camera's channel settings in transit: opaque bytes.
using UserData = std::vector<unsigned char>;

// Tunables.
extern int32_t NUM_BUG_NOW;        // active bugs, 1..40000
extern float BUG_SIZE;             // bug quad half side is 11 * BUG_SIZE
extern float SEARCHRANGE;          // destination search reach, camera pixels
extern float HAPPINESS_THRESHOLD;  // colour error threshold of the bug states
extern float pixels_per_pikimin;   // camera pixels per active bug

// World coordinates, set by the OpenGL view.
extern glimvex::Size winSize;
extern float xratio;
extern float yratio;

// Rendering state.
extern int32_t textureType;
extern int32_t first;
extern int32_t initialDelay;
extern int32_t dispListExists;
extern uint32_t listID;

// The current camera frame; srcData is camImg's pixels or null with it.
extern std::unique_ptr<FrameImage> camImg;
extern unsigned char* srcData;

// The texture manager, published by the controller; its monitor is the frame lock.
extern MonitorObject* textures;

// Camera bookkeeping.
extern int32_t firstT;
extern std::unique_ptr<UserData> mySGVideoSettings;

namespace glimvex {
// Puts every entry back to its initial value (and drops the current frame).
// For tests and for hosts that rebuild the module in one process.
void resetGlobals();

// Width of the camera frame the swarm reads, in pixels.
inline constexpr int kFrameWidth = 200;
inline constexpr int kFrameHeight = 150;
inline constexpr int kFrameBytesPerRow = kFrameWidth * 4;
inline constexpr int kFrameBytes = kFrameBytesPerRow * kFrameHeight;
inline constexpr int kFramePixels = kFrameWidth * kFrameHeight;
inline constexpr int kMaxBugs = 40000;
}  // namespace glimvex
