// The frame's batch: every bug drawn in one frame, in drawing order, so that
// the OpenGL view can submit the whole swarm in one draw call instead of a
// matrix push, translate, rotate, list call and pop per bug.
//
// A bug records what it would have handed GL: its translation, its rotation
// about z and its colour. expandQuads() turns each record into the four
// corners of the bug quad in clip space, computed the way Mesa's
// fixed-function path computes them for the per-bug calls (the rotation built
// from sinf/cosf of the angle in radians rounded to float, projection times
// modelview composed in float, each clip coordinate summed unfused from left
// to right), so the batch rasterizes to the same pixels. The file is built
// without FMA contraction, like the rest of the tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace glimvex {

// One drawn bug, as recorded during the frame.
struct BugInstance {
  float x, y, z;     // the translation: mirrored x, y, and the bug's id as depth
  float angle;       // the rotation about z, in degrees
  float r, g, b, a;  // the colour as passed to GL (not clamped)
};

// One corner of a bug quad, ready for the GL: position in clip space (w = 1)
// and the colour clamped to 0..1 as the fixed-function pipeline clamps it.
struct BatchVertex {
  float x, y, z;
  float r, g, b, a;
};

// Column-major 4x4, as GL reports its matrices.
using Matrix4 = std::array<float, 16>;

// The orthographic projection exactly as Mesa's glOrtho builds it in float.
Matrix4 orthoMatrix(double left, double right, double bottom, double top, double nearVal, double farVal);
// a x b in float, term by term in the order Mesa's 4x4 product sums them.
Matrix4 multiply(const Matrix4& a, const Matrix4& b);
// The modelview of glTranslatef(x, y, z) then glRotatef(angle, 0, 0, 1) on the identity.
Matrix4 translateRotateZ(float x, float y, float z, float angleDegrees);

class BugBatch {
 public:
  // Starts a frame: the projection the bugs are drawn with and the bug quad's
  // half side, as built at the last GL setup.
  void begin(const Matrix4& projection, float halfSide);

  // Every bug sets its colour, drawn or not (the last one stays the GL's
  // current colour); only drawn bugs add a quad.
  void setColor(float r, float g, float b, float a) {
    last_ = {r, g, b, a};
    colorSet_ = true;
  }
  void add(float x, float y, float z, float angleDegrees) {
    instances_.push_back({x, y, z, angleDegrees, last_[0], last_[1], last_[2], last_[3]});
  }

  size_t size() const { return instances_.size(); }
  bool empty() const { return instances_.empty(); }
  const std::array<float, 4>& lastColor() const { return last_; }
  bool colorSet() const { return colorSet_; }
  // Room for `n` bugs: until then add() moves no recorded bug.
  void reserve(size_t n) { instances_.reserve(n); }
  // The recorded bugs, in drawing order.
  const std::vector<BugInstance>& instances() const { return instances_; }

  // The four corners of every quad, in the bug quad's corner order (top left,
  // bottom left, bottom right, top right), four vertices per instance.
  void expandQuads(std::vector<BatchVertex>& out) const;
  // The same for quads first .. last - 1 only, written from `out` on.
  void expandQuads(size_t first, size_t last, BatchVertex* out) const;
  // The same for one bug recorded elsewhere, with this frame's projection and side.
  void expandQuad(const BugInstance& bug, BatchVertex* out) const;

 private:
  std::vector<BugInstance> instances_;
  std::array<float, 4> last_ = {0, 0, 0, 0};
  bool colorSet_ = false;
  Matrix4 projection_{};
  float halfSide_ = 0;
};

// The bug quad's corners in order (in half sides), and the texture
// coordinate of each: the display list and the batch are built from these.
inline constexpr float kQuadCornerX[4] = {-1, -1, 1, 1};
inline constexpr float kQuadCornerY[4] = {1, -1, -1, 1};
inline constexpr float kQuadTexS[4] = {0, 0, 1, 1};
inline constexpr float kQuadTexT[4] = {0, 1, 1, 0};

}  // namespace glimvex
