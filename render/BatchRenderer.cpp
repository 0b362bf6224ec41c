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
  if (vertexBuffer_ || texBuffer_ || indexBuffer_) glDeleteBuffers(3, buffers);  // unmaps the store too
  if (drawn_) glDeleteSync(static_cast<GLsync>(drawn_));
}

void BatchRenderer::chooseTier() {
  if (version_ == 0) version_ = glVersion();
  if (tier_ == Tier::Unset) tier_ = version_ >= 15 ? Tier::VertexBuffer : Tier::ClientArrays;
}

void BatchRenderer::reserveArrays(size_t quads) {
  if (quads <= capacity_) return;
  // Whole thousands: a swarm that grows by a preset rarely reallocates.
  const size_t capacity = (quads + 1023) / 1024 * 1024;
  // Where the store is mapped the corners go straight into it.
  if (tier_ != Tier::VertexBuffer || version_ < 44) vertices_.resize(capacity * 4);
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

void BatchRenderer::reserveBuffers() {
  if (tier_ != Tier::VertexBuffer || uploadedCapacity_ >= capacity_) return;
  GLint arrayBuffer = 0, elementBuffer = 0;  // the caller's, put back below
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
  if (!texBuffer_) {
    GLuint names[2];
    glGenBuffers(2, names);
    texBuffer_ = names[0];
    indexBuffer_ = names[1];
  }
  // The corners' store is made here only; the frames write into it in place.
  const auto storeBytes = static_cast<GLsizeiptr>(capacity_ * 4 * sizeof(BatchVertex));
  if (vertexBuffer_ && mapped_) {  // a fixed-size store: a larger one replaces it
    glDeleteBuffers(1, &vertexBuffer_);
    vertexBuffer_ = 0;
    mapped_ = nullptr;
  }
  if (!vertexBuffer_) glGenBuffers(1, &vertexBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  if (version_ >= 44) {
    // Mapped for good: the corners are worked out straight into the GL's
    // store, which the driver reads as it draws (no copy per frame).
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glBufferStorage(GL_ARRAY_BUFFER, storeBytes, nullptr, flags);
    mapped_ = static_cast<BatchVertex*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, storeBytes, flags));
  }
  if (!mapped_) {
    vertices_.resize(capacity_ * 4);
    glBufferData(GL_ARRAY_BUFFER, storeBytes, nullptr, GL_STREAM_DRAW);
  }
  glBindBuffer(GL_ARRAY_BUFFER, texBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(texCoords_.size() * sizeof(float)), texCoords_.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * sizeof(uint32_t)), indices_.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
  uploadedCapacity_ = capacity_;
}

namespace {

struct ArrayQuery {
  GLenum array, size, type, stride, pointer, buffer;
};
constexpr ArrayQuery kVertexArray = {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE,
                                     GL_VERTEX_ARRAY_STRIDE, GL_VERTEX_ARRAY_POINTER,
                                     GL_VERTEX_ARRAY_BUFFER_BINDING};
constexpr ArrayQuery kColorArray = {GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE,
                                    GL_COLOR_ARRAY_STRIDE, GL_COLOR_ARRAY_POINTER,
                                    GL_COLOR_ARRAY_BUFFER_BINDING};
constexpr ArrayQuery kTexCoordArray = {GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE,
                                       GL_TEXTURE_COORD_ARRAY_TYPE, GL_TEXTURE_COORD_ARRAY_STRIDE,
                                       GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING};

}  // namespace

void BatchRenderer::saveState() {
  const bool buffers = version_ >= 15;
  const auto save = [&](const ArrayQuery& q, ArrayState& a) {
    a.enabled = glIsEnabled(q.array);
    glGetIntegerv(q.size, &a.size);
    glGetIntegerv(q.type, &a.type);
    glGetIntegerv(q.stride, &a.stride);
    glGetPointerv(q.pointer, &a.pointer);
    a.buffer = 0;
    if (buffers) glGetIntegerv(q.buffer, &a.buffer);
  };
  glGetIntegerv(GL_MATRIX_MODE, &saved_.matrixMode);
  saved_.arrayBuffer = saved_.elementBuffer = 0;
  if (buffers) {
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &saved_.arrayBuffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &saved_.elementBuffer);
  }
  save(kVertexArray, saved_.vertex);
  save(kColorArray, saved_.color);
  // The sprite is on unit 0, so its coordinates go to unit 0's array.
  saved_.clientActiveTexture = GL_TEXTURE0;
  if (version_ >= 13) {
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &saved_.clientActiveTexture);
    glClientActiveTexture(GL_TEXTURE0);
  }
  save(kTexCoordArray, saved_.texCoord);
}

void BatchRenderer::restoreState() {
  const bool buffers = version_ >= 15;
  const auto restore = [&](GLenum array, const ArrayState& a, void (*setPointer)(GLint, GLenum, GLsizei, const void*)) {
    if (buffers) glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(a.buffer));
    setPointer(a.size, static_cast<GLenum>(a.type), a.stride, a.pointer);
    if (a.enabled) {
      glEnableClientState(array);
    } else {
      glDisableClientState(array);
    }
  };
  restore(GL_VERTEX_ARRAY, saved_.vertex, glVertexPointer);
  restore(GL_COLOR_ARRAY, saved_.color, glColorPointer);
  restore(GL_TEXTURE_COORD_ARRAY, saved_.texCoord, glTexCoordPointer);
  if (version_ >= 13) glClientActiveTexture(static_cast<GLenum>(saved_.clientActiveTexture));
  if (buffers) {
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved_.arrayBuffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(saved_.elementBuffer));
  }
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(saved_.matrixMode));
}

void BatchRenderer::setUpArrays() {
  saveState();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();  // the corners are in clip space already
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  arraysSet_ = true;
}

void BatchRenderer::begin(size_t quads) {
  chooseTier();
  reserveArrays(quads);
  reserveBuffers();
  if (drawn_) {
    // The last frame's draws are done with the store before it is rewritten
    // (at once on a software GL, which reads the corners as it draws).
    glClientWaitSync(static_cast<GLsync>(drawn_), GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
    glDeleteSync(static_cast<GLsync>(drawn_));
    drawn_ = nullptr;
  }
  submitted_ = expanded_ = 0;
  arraysSet_ = false;
}

void BatchRenderer::expand(const BugBatch& batch, size_t quads) {
  if (quads <= expanded_) return;
  batch.expandQuads(expanded_, quads, (mapped_ ? mapped_ : vertices_.data()) + expanded_ * 4);
  expanded_ = quads;
}

void BatchRenderer::submit(const BugBatch& batch) {
  if (batch.size() > capacity_) {
    reserveArrays(batch.size());
    reserveBuffers();
  }
  expand(batch, batch.size());
  submitExpanded(batch.size());
}

void BatchRenderer::submitExpanded(size_t quads) {
  const size_t first = submitted_, last = quads;
  if (last <= first) return;
  if (!arraysSet_) setUpArrays();
  const BatchVertex* corners = vertices_.data() + first * 4;
  const GLsizei count = static_cast<GLsizei>((last - first) * 6);
  const GLsizei stride = sizeof(BatchVertex);
  const GLuint lowest = static_cast<GLuint>(first * 4), highest = static_cast<GLuint>(last * 4 - 1);
  if (tier_ == Tier::VertexBuffer) {
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    if (!mapped_)
      glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(first * 4 * sizeof(BatchVertex)),
                      static_cast<GLsizeiptr>((last - first) * 4 * sizeof(BatchVertex)), corners);
    glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(BatchVertex, x)));
    glColorPointer(4, GL_FLOAT, stride, reinterpret_cast<const void*>(offsetof(BatchVertex, r)));
    glBindBuffer(GL_ARRAY_BUFFER, texBuffer_);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    glDrawRangeElements(GL_TRIANGLES, lowest, highest, count, GL_UNSIGNED_INT,
                        reinterpret_cast<const void*>(first * 6 * sizeof(uint32_t)));
  } else {
    if (version_ >= 15) {  // plain pointers, not offsets into whatever is bound
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glVertexPointer(3, GL_FLOAT, stride, &vertices_[0].x);
    glColorPointer(4, GL_FLOAT, stride, &vertices_[0].r);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords_.data());
    glDrawRangeElements(GL_TRIANGLES, lowest, highest, count, GL_UNSIGNED_INT, indices_.data() + first * 6);
  }
  // Hands these quads to the rasteriser threads now rather than at the swap.
  glFlush();
  submitted_ = last;
}

void BatchRenderer::end(const BugBatch& batch) {
  if (arraysSet_ && mapped_) drawn_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (arraysSet_) restoreState();
  arraysSet_ = false;
  // A colour array leaves the current colour undefined: set the last bug's.
  if (batch.colorSet()) {
    const auto& c = batch.lastColor();
    glColor4f(c[0], c[1], c[2], c[3]);
  }
}

void BatchRenderer::draw(const BugBatch& batch) {
  begin();
  submit(batch);
  end(batch);
}

}  // namespace glimvex
