#include "render/BatchRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace glimvex {

const char* rendererName(Renderer r) {
  switch (r) {
    case Renderer::PerBug:
      return "per-bug";
    case Renderer::Batched:
      return "batched";
    case Renderer::Points:
      return "points";
  }
  return "?";
}

std::optional<Renderer> rendererFromName(std::string_view name) {
  for (Renderer r : {Renderer::PerBug, Renderer::Batched, Renderer::Points})
    if (name == rendererName(r)) return r;
  return std::nullopt;
}

const char* BatchRenderer::tierName(Tier t) {
  switch (t) {
    case Tier::Unset:
      return "none";
    case Tier::ClientArrays:
      return "client arrays";
    case Tier::VertexBuffer:
      return "vertex buffer";
    case Tier::Points:
      return "points";
  }
  return "?";
}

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
  const GLuint buffers[4] = {vertexBuffer_, texBuffer_, indexBuffer_, pointBuffer_};
  if (vertexBuffer_ || texBuffer_ || indexBuffer_ || pointBuffer_) glDeleteBuffers(4, buffers);
  if (program_) glDeleteProgram(program_);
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

// ---------------------------------------------------------------------------
// Points

namespace {

// Attribute locations of the point program.
constexpr GLuint kPlacement = 0;  // x, y, z of the translation, angle in degrees
constexpr GLuint kColour = 1;

const char* const kPointVertexShader = R"(#version 150
in vec4 placement;
in vec4 colour;
uniform mat4 projection;
uniform float halfSide;
uniform vec2 pixelsPerUnit;
out vec4 vColour;
flat out vec2 vCosSin;
flat out float vSize;
void main() {
  float a = radians(placement.w);
  vCosSin = vec2(cos(a), sin(a));
  gl_Position = projection * vec4(placement.xyz, 1.0);
  // The rotated square's bounding box, and a pixel to spare on each side.
  float reach = halfSide * (abs(vCosSin.x) + abs(vCosSin.y));
  vec2 box = 2.0 * reach * pixelsPerUnit;
  vSize = max(box.x, box.y) + 2.0;
  gl_PointSize = vSize;
  vColour = clamp(colour, 0.0, 1.0);
}
)";

const char* const kPointFragmentShader = R"(#version 150
in vec4 vColour;
flat in vec2 vCosSin;
flat in float vSize;
uniform sampler2D sprite;
uniform bool textured;
uniform float halfSide;
uniform vec2 pixelsPerUnit;
out vec4 fragColour;
void main() {
  // This fragment's place in world units from the bug's centre (y up), then
  // turned back into the square's own frame.
  vec2 offset = vec2(gl_PointCoord.x - 0.5, 0.5 - gl_PointCoord.y) * vSize / pixelsPerUnit;
  vec2 local = vec2(vCosSin.x * offset.x + vCosSin.y * offset.y, -vCosSin.y * offset.x + vCosSin.x * offset.y);
  if (abs(local.x) > halfSide || abs(local.y) > halfSide) discard;
  // Texture row 0 along the square's top edge, as on the quads.
  vec2 st = vec2(local.x + halfSide, halfSide - local.y) / (2.0 * halfSide);
  fragColour = (textured ? texture(sprite, st) : vec4(1.0)) * vColour;
}
)";

GLuint compile(GLenum kind, const char* source, std::string& log) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char text[512] = "";
    glGetShaderInfoLog(shader, sizeof text, nullptr, text);
    log = text;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

void BatchRenderer::givePointsUp(const char* why) {
  points_ = PointsState::Unavailable;
  logLine("points renderer: %s; drawing the bugs as batched quads instead", why);
}

bool BatchRenderer::setUpPoints() {
  if (glVersion() < 32) {
    givePointsUp("needs OpenGL 3.2 with GLSL 1.50");
    return false;
  }
  std::string log;
  const GLuint vs = compile(GL_VERTEX_SHADER, kPointVertexShader, log);
  const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, kPointFragmentShader, log) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    givePointsUp(("the shader does not compile: " + log).c_str());
    return false;
  }
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glBindAttribLocation(program_, kPlacement, "placement");
  glBindAttribLocation(program_, kColour, "colour");
  glLinkProgram(program_);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program_);
    program_ = 0;
    givePointsUp("the shader does not link");
    return false;
  }
  uProjection_ = glGetUniformLocation(program_, "projection");
  uHalfSide_ = glGetUniformLocation(program_, "halfSide");
  uPixelsPerUnit_ = glGetUniformLocation(program_, "pixelsPerUnit");
  uTextured_ = glGetUniformLocation(program_, "textured");
  uSprite_ = glGetUniformLocation(program_, "sprite");
  GLfloat range[2] = {0, 0};
  glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
  maxPointSize_ = range[1];
  glGenBuffers(1, &pointBuffer_);
  points_ = PointsState::Ready;
  return true;
}

bool BatchRenderer::drawPoints(const BugBatch& batch, float pixelsPerUnitX, float pixelsPerUnitY) {
  if (points_ == PointsState::Untried && !setUpPoints()) return false;
  if (points_ != PointsState::Ready) return false;
  // The largest point this swarm needs: a square turned by 45 degrees.
  const float largest =
      2.0f * batch.halfSide() * std::sqrt(2.0f) * std::max(pixelsPerUnitX, pixelsPerUnitY) + 2.0f;
  if (largest > maxPointSize_) {
    givePointsUp(("points of " + std::to_string(static_cast<int>(std::ceil(largest))) + " pixels are needed, the GL draws at most " +
                  std::to_string(static_cast<int>(maxPointSize_)))
                     .c_str());
    return false;
  }
  tier_ = Tier::Points;
  if (!batch.empty()) {
    // Texturing as the fixed-function path would do it: only when enabled
    // and the bound sprite has an image (else plain squares in their colour).
    GLint width = 0;
    if (glIsEnabled(GL_TEXTURE_2D)) glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    GLint unit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);

    glUseProgram(program_);
    glUniformMatrix4fv(uProjection_, 1, GL_FALSE, batch.projection().data());
    glUniform1f(uHalfSide_, batch.halfSide());
    glUniform2f(uPixelsPerUnit_, pixelsPerUnitX, pixelsPerUnitY);
    glUniform1i(uTextured_, width > 0 ? 1 : 0);
    glUniform1i(uSprite_, unit - GL_TEXTURE0);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_POINT_SPRITE);

    const auto& instances = batch.instances();
    glBindBuffer(GL_ARRAY_BUFFER, pointBuffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instances.size() * sizeof(BugInstance)), instances.data(),
                 GL_STREAM_DRAW);
    glEnableVertexAttribArray(kPlacement);
    glEnableVertexAttribArray(kColour);
    glVertexAttribPointer(kPlacement, 4, GL_FLOAT, GL_FALSE, sizeof(BugInstance),
                          reinterpret_cast<const void*>(offsetof(BugInstance, x)));
    glVertexAttribPointer(kColour, 4, GL_FLOAT, GL_FALSE, sizeof(BugInstance),
                          reinterpret_cast<const void*>(offsetof(BugInstance, r)));
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(instances.size()));
    glDisableVertexAttribArray(kColour);
    glDisableVertexAttribArray(kPlacement);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glDisable(GL_POINT_SPRITE);
    glDisable(GL_PROGRAM_POINT_SIZE);
    glUseProgram(0);
  }
  if (batch.colorSet()) {
    const auto& c = batch.lastColor();
    glColor4f(c[0], c[1], c[2], c[3]);
  }
  return true;
}

}  // namespace glimvex
