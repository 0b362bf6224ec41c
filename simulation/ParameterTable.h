// The swarm's parameter table: the tunables, the world coordinates, the GL
// set-up flags and the current camera frame through which the world and its
// bugs, the OpenGL view, the controller and the module view exchange values.
// Each module view owns one and hands it to the parts it creates, so two
// views in one process run with values of their own. It is written from the
// main thread only; the swarm's stepping thread (render/SwarmStepper.h) reads
// it during a step, while the main thread waits inside the step, so no write
// meets a read and no lock is needed for the tunables.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/core/geometry.h"
#include "simulation/frame.h"
#include "simulation/random.h"

namespace glimvex {

inline constexpr int kMaxBugs = 40000;

// An object carrying its own recursive monitor: the frame lock is the monitor
// of the texture manager, which derives from this.
class MonitorObject {
 public:
  virtual ~MonitorObject() = default;
  std::recursive_mutex& monitor() const { return monitor_; }

 private:
  mutable std::recursive_mutex monitor_;
};

struct ParameterTable {
  // Tunables.
  int32_t NUM_BUG_NOW = 40000;        // active bugs, 1..40000
  float BUG_SIZE = 0.75f;             // bug quad half side is 11 * BUG_SIZE
  float SEARCHRANGE = 40.0f;          // destination search reach, camera pixels
  float HAPPINESS_THRESHOLD = 1900.0f;  // colour error threshold of the bug states
  float pixels_per_pikimin = 0.0f;    // camera pixels per active bug

  // World coordinates, set by the OpenGL view.
  Size winSize{0, 0};
  float xratio = -1.0f;
  float yratio = -1.0f;

  // Rendering state.
  int32_t textureType = 0;
  int32_t first = 1;  // 1: the OpenGL view sets up GL and the bug quad at its next frame
  int32_t initialDelay = 15;
  int32_t dispListExists = 0;
  uint32_t listID = 0;

  // The current camera frame; srcData is camImg's pixels, or null with it.
  std::unique_ptr<FrameImage> camImg;
  unsigned char* srcData = nullptr;

  // The texture manager, once the controller has loaded the sprites; its
  // monitor is the frame lock. Not owned.
  MonitorObject* textures = nullptr;

  // The swarm's random numbers, this view's alone. The bugs draw from it
  // while they read the table, on whichever thread steps them (one at a
  // time), hence mutable.
  mutable SwarmRandom random;
};

// Holds the frame lock of `table` (the monitor of its `textures`) for a
// scope; a no-op while no texture manager is published, when no frame can
// exist either. Leaving the scope by an exception releases it too. With
// `take` false it does nothing: for a step whose caller holds the lock
// around the whole frame.
class FrameLock {
 public:
  explicit FrameLock(const ParameterTable& table, bool take = true)
      : held_(take && table.textures ? &table.textures->monitor() : nullptr) {
    if (held_) held_->lock();
  }
  ~FrameLock() {
    if (held_) held_->unlock();
  }
  FrameLock(const FrameLock&) = delete;
  FrameLock& operator=(const FrameLock&) = delete;

 private:
  std::recursive_mutex* held_;
};

}  // namespace glimvex
