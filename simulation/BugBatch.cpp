#include "simulation/BugBatch.h"

#include <cmath>

namespace glimvex {

namespace {

constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Element (row, column) of a column-major matrix.
constexpr int at(int row, int column) { return column * 4 + row; }

inline float clamp01(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

}  // namespace

Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  // Column j of the product is a's columns weighted by b's column j, summed
  // in the same order as term by term: four rows at once, the same sums.
  typedef float Column __attribute__((vector_size(16)));
  Column ac[4];
  for (int k = 0; k < 4; ++k) __builtin_memcpy(&ac[k], &a[static_cast<size_t>(k * 4)], sizeof(Column));
  Matrix4 p{};
  for (int j = 0; j < 4; ++j) {
    const Column pj = ac[0] * b[at(0, j)] + ac[1] * b[at(1, j)] + ac[2] * b[at(2, j)] + ac[3] * b[at(3, j)];
    __builtin_memcpy(&p[static_cast<size_t>(j * 4)], &pj, sizeof(Column));
  }
  return p;
}

Matrix4 orthoMatrix(double left, double right, double bottom, double top, double nearVal, double farVal) {
  // The GL takes the planes as doubles and builds the matrix in float.
  const float l = static_cast<float>(left), r = static_cast<float>(right);
  const float b = static_cast<float>(bottom), t = static_cast<float>(top);
  const float n = static_cast<float>(nearVal), f = static_cast<float>(farVal);
  // For bottom 0 and top 480, y is scaled by 2 / 480 and shifted by -1, so 0 lands on -1 and 480
  // on 1.
  Matrix4 m = kIdentity;
  m[at(0, 0)] = 2.0f / (r - l);
  m[at(0, 3)] = -(r + l) / (r - l);
  m[at(1, 1)] = 2.0f / (t - b);
  m[at(1, 3)] = -(t + b) / (t - b);
  m[at(2, 2)] = -2.0f / (f - n);
  m[at(2, 3)] = -(f + n) / (f - n);
  return multiply(kIdentity, m);  // loaded onto the identity
}

// Rotation acts first, so the quad turns about its own centre before it is moved to (x, y, z).
Matrix4 translateRotateZ(float x, float y, float z, float angleDegrees) {
  Matrix4 t = kIdentity;
  t[12] = x;
  t[13] = y;
  t[14] = z;
  // The angle in radians is worked out in double and rounded to float.
  const float radians = static_cast<float>(angleDegrees * M_PI / 180.0);
  const float s = sinf(radians);
  const float c = cosf(radians);
  Matrix4 rot = kIdentity;
  rot[at(0, 0)] = c;
  rot[at(1, 1)] = c;
  rot[at(0, 1)] = -s;
  rot[at(1, 0)] = s;
  return multiply(t, rot);
}

void BugBatch::begin(const Matrix4& projection, float halfSide) {
  // clear() keeps the vector's capacity, so later frames can reuse the memory.
  instances_.clear();
  colorSet_ = false;
  projection_ = projection;
  halfSide_ = halfSide;
}

void BugBatch::expandQuads(std::vector<BatchVertex>& out) const {
  out.resize(instances_.size() * 4);
  expandQuads(0, instances_.size(), out.data());
}

void BugBatch::expandQuads(size_t first, size_t last, BatchVertex* v) const {
  for (size_t i = first; i < last; ++i, v += 4) expandQuad(instances_[i], v);
}

void BugBatch::expandQuad(const BugInstance& bug, BatchVertex* v) const {
  const float h = halfSide_;
  const Matrix4 m = multiply(projection_, translateRotateZ(bug.x, bug.y, bug.z, bug.angle));
  const float r = clamp01(bug.r), g = clamp01(bug.g), b = clamp01(bug.b), a = clamp01(bug.a);
  for (int k = 0; k < 4; ++k, ++v) {
    const float cx = kQuadCornerX[k] * h;
    const float cy = kQuadCornerY[k] * h;
    // As the vertex stage sums x*col0 + y*col1 + z*col2 + w*col3, z = 0, w = 1.
    v->x = ((cx * m[at(0, 0)] + cy * m[at(0, 1)]) + 0.0f * m[at(0, 2)]) + 1.0f * m[at(0, 3)];
    v->y = ((cx * m[at(1, 0)] + cy * m[at(1, 1)]) + 0.0f * m[at(1, 2)]) + 1.0f * m[at(1, 3)];
    v->z = ((cx * m[at(2, 0)] + cy * m[at(2, 1)]) + 0.0f * m[at(2, 2)]) + 1.0f * m[at(2, 3)];
    v->r = r;
    v->g = g;
    v->b = b;
    v->a = a;
  }
}

}  // namespace glimvex
