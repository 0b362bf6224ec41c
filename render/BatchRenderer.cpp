#include "render/BatchRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdio>

namespace glimvex {

namespace {

// The GL version of the current context, as major * 10 + minor.
int glVersion() {
  const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (!v || std::sscanf(v, "%d.%d", &major, &minor) != 2) return 0;
  return major * 10 + minor;
}

// The two triangles of quad corners 0..3, split along the diagonal the
// driver uses for the per-bug GL_QUADS: the texture coordinates are then
// interpolated over the same triangles and every pixel comes out the same
// (the other diagonal leaves a few hundred pixels per frame one or two levels off).
constexpr uint32_t kTriangles[6] = {0, 1, 3, 1, 2, 3};

}  // namespace

BatchRenderer::~BatchRenderer() {
  const GLuint buffers[3] = {vertexBuffer_, texBuffer_, indexBuffer_};
  if (vertexBuffer_ || texBuffer_ || indexBuffer_) glDeleteBuffers(3, buffers);
}

void BatchRenderer::chooseTier() {
  tier_ = glVersion() >= 15 ? Tier::VertexBuffer : Tier::ClientArrays;
}

void BatchRenderer::growStatic(size_t quads) {
  if (quads <= capacity_) return;
  // Whole thousands: a swarm that grows by a preset rarely reallocates.
  const size_t capacity = (quads + 1023) / 1024 * 1024;
  texCoords_.resize(capacity * 8);
  indices_.resize(capacity * 6);
  for (size_t q = capacity_; q < capacity; ++q) {
    for (int k = 0; k < 4; ++k) {
      texCoords_[q * 8 + 2 * k] = kQuadTexS[k];
      texCoords_[q * 8 + 2 * k + 1] = kQuadTexT[k];
    }
    for (int k = 0; k < 6; ++k) indices_[q * 6 + k] = static_cast<uint32_t>(q * 4 + kTriangles[k]);
  }
  capacity_ = capacity;
}

void BatchRenderer::draw(const BugBatch& batch) {
  if (tier_ == Tier::Unset) chooseTier();
  if (!batch.empty()) {
    batch.expandQuads(vertices_);
    growStatic(batch.size());
    const GLsizei count = static_cast<GLsizei>(batch.size() * 6);
    const GLsizei stride = sizeof(BatchVertex);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();  // the corners are in clip space already
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);

    if (tier_ == Tier::VertexBuffer) {
      if (!vertexBuffer_) {
        GLuint names[3];
        glGenBuffers(3, names);
        vertexBuffer_ = names[0];
        texBuffer_ = names[1];
        indexBuffer_ = names[2];
      }
      if (uploadedCapacity_ < capacity_) {
        glBindBuffer(GL_ARRAY_BUFFER, texBuffer_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(texCoords_.size() * sizeof(float)), texCoords_.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * sizeof(uint32_t)),
                     indices_.data(), GL_STATIC_DRAW);
        uploadedCapacity_ = capacity_;
      }
      glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
      // A fresh store each frame: the driver need not wait for the last draw.
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(BatchVertex)), vertices_.data(),
                   GL_STREAM_DRAW);
      glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(BatchVertex, x)));
      glColorPointer(4, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(BatchVertex, r)));
      glBindBuffer(GL_ARRAY_BUFFER, texBuffer_);
      glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    } else {
      glVertexPointer(3, GL_FLOAT, stride, &vertices_[0].x);
      glColorPointer(4, GL_FLOAT, stride, &vertices_[0].r);
      glTexCoordPointer(2, GL_FLOAT, 0, texCoords_.data());
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indices_.data());
    }

    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
  // A colour array leaves the current colour undefined: set the last bug's.
  if (batch.colorSet()) {
    const auto& c = batch.lastColor();
    glColor4f(c[0], c[1], c[2], c[3]);
  }
}

}  // namespace glimvex
