// Submits a frame's batch of bugs to GL, in a few draw calls.
//
// Tiers, picked from what the current context offers:
//   - a vertex buffer (GL 1.5): one store for the corners, allocated once for
//     the largest swarm seen and rewritten in place every frame (a fresh
//     store per frame cost the kernel a map and an unmap of megabytes each
//     time), mapped for good where the GL can (4.4) so that the corners are
//     written straight into it; texture coordinates and the two triangles of
//     every quad in static buffers;
//   - client-side vertex arrays (GL 1.1) where there are no buffers.
// The corners arrive in clip space, so the batch is drawn with identity
// matrices.
//
// A frame may be handed over in pieces (begin, submit..., end): each submit
// draws what was recorded since the last one and flushes it, so the GL's
// rasteriser threads fill those pixels while the caller steps the next bugs.
// The draws keep the bugs' order, so every pixel blends as in one draw.
// Whatever GL state the batch changes (matrices and matrix mode, buffer
// bindings, the client arrays and their pointers) it finds again as it was;
// the current colour becomes the last bug's, as per-bug drawing leaves it.
#pragma once

#include <cstdint>
#include <vector>

#include "simulation/BugBatch.h"

namespace glimvex {

// How the OpenGL view draws its bugs.
enum class Renderer {
  PerBug,    // one display-list call per bug, with its own matrix (the reference)
  Batched,   // the whole swarm in a few draws, the same pixels
  Software,  // blended on the CPU and shown as one picture (render/SoftwareRenderer.h)
  Auto,      // Software where GL_RENDERER is a software rasteriser, else Batched
};

class BatchRenderer {
 public:
  enum class Tier { Unset, ClientArrays, VertexBuffer };

  BatchRenderer() = default;
  // Frees the buffers; the context they were made in must be current.
  ~BatchRenderer();
  BatchRenderer(const BatchRenderer&) = delete;
  BatchRenderer& operator=(const BatchRenderer&) = delete;

  // Draws the whole batch into the current context: begin, submit, end.
  void draw(const BugBatch& batch);

  // A frame in pieces. begin() makes room for `quads` quads; submit() draws
  // the quads `batch` gained since begin() or the last submit() and flushes
  // them to the rasteriser; end() puts back the state the draws changed and
  // leaves the batch's last colour current. Only end() needs a batch that
  // drew nothing.
  void begin(size_t quads = 0);
  void submit(const BugBatch& batch);
  void end(const BugBatch& batch);

  // submit() in two halves, for a batch recorded on another thread:
  // expand() works out the corners of the quads up to `quads` (no GL; any
  // one thread, and within the room begin() made), submitExpanded() draws the
  // expanded quads up to `quads` (the GL's thread).
  void expand(const BugBatch& batch, size_t quads);
  void submitExpanded(size_t quads);

  // The tier in use; chosen at the first draw unless forced.
  Tier tier() const { return tier_; }
  void forceTier(Tier t) { tier_ = t; }

 private:
  struct ArrayState {
    unsigned char enabled = 0;
    int size = 0, type = 0, stride = 0;
    void* pointer = nullptr;
    int buffer = 0;
  };
  struct SavedState {
    int matrixMode = 0;
    int clientActiveTexture = 0;
    int arrayBuffer = 0, elementBuffer = 0;
    ArrayState vertex, color, texCoord;
  };

  void chooseTier();
  void reserveArrays(size_t quads);
  void reserveBuffers();
  void saveState();
  void restoreState();
  void setUpArrays();

  Tier tier_ = Tier::Unset;
  int version_ = 0;                // of the current context, major * 10 + minor
  std::vector<BatchVertex> vertices_;
  std::vector<float> texCoords_;   // 4 corners x (s, t) per quad
  std::vector<uint32_t> indices_;  // 2 triangles per quad
  size_t capacity_ = 0;            // quads the arrays hold
  uint32_t vertexBuffer_ = 0, texBuffer_ = 0, indexBuffer_ = 0;
  size_t uploadedCapacity_ = 0;    // quads the buffers hold
  BatchVertex* mapped_ = nullptr;  // the corners' store, mapped for good (GL 4.4), else null
  void* drawn_ = nullptr;          // a fence after the last frame's draws from that store
  size_t submitted_ = 0;           // quads of this frame already drawn
  size_t expanded_ = 0;            // quads of this frame with their corners worked out
  bool arraysSet_ = false;         // this frame's pointers are in place
  SavedState saved_;
};

}  // namespace glimvex
