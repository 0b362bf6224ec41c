// Submits a frame's batch of bugs to GL in one draw call.
//
// Tiers, picked from what the current context offers:
//   - a vertex buffer (GL 1.5): the corners streamed each frame, texture
//     coordinates and the two triangles of every quad in static buffers;
//   - client-side vertex arrays (GL 1.1) where there are no buffers.
// The corners arrive in clip space, so the batch is drawn with identity
// matrices; the projection is restored afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "simulation/BugBatch.h"

namespace glimvex {

// How the OpenGL view draws its bugs.
enum class Renderer {
  PerBug,   // one display-list call per bug, with its own matrix (the reference)
  Batched,  // the whole swarm in one draw, the same pixels
};

class BatchRenderer {
 public:
  enum class Tier { Unset, ClientArrays, VertexBuffer };

  BatchRenderer() = default;
  // Frees the buffers; the context they were made in must be current.
  ~BatchRenderer();
  BatchRenderer(const BatchRenderer&) = delete;
  BatchRenderer& operator=(const BatchRenderer&) = delete;

  // Draws the batch into the current context, then leaves the batch's last
  // colour as the GL's current colour, as per-bug drawing would.
  void draw(const BugBatch& batch);

  // The tier in use; chosen at the first draw unless forced.
  Tier tier() const { return tier_; }
  void forceTier(Tier t) { tier_ = t; }

 private:
  void chooseTier();
  void growStatic(size_t quads);

  Tier tier_ = Tier::Unset;
  std::vector<BatchVertex> vertices_;
  std::vector<float> texCoords_;   // 4 corners x (s, t) per quad
  std::vector<uint32_t> indices_;  // 2 triangles per quad
  size_t capacity_ = 0;            // quads the static arrays hold
  uint32_t vertexBuffer_ = 0, texBuffer_ = 0, indexBuffer_ = 0;
  size_t uploadedCapacity_ = 0;    // quads the static buffers hold
};

}  // namespace glimvex
