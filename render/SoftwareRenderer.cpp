/*
 * Steps, sets up and blends one frame of bugs on the CPU, then has the GL show the picture.
 * drawStepped calls prepare, start and finish in that order: prepare resets the shared counters
 * while the pool is parked, start releases the pool by bumping frame_, and finish works alongside
 * it, waits for it to park and presents. Within a frame, stepSome fills slots_, setUpSlot turns
 * them into bugs_ and spans_, settleSome moves frontier_ forward in chunk order, and blendSome
 * blends what lies below it into the bands. Threads share work through atomic claims and sleep on
 * signal_ when they find none.
 */
#include "render/SoftwareRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace glimvex {

namespace {

constexpr uint32_t kChunk = 512;  // bugs stepped and set up by one thread at a time

// Waits while `word` holds `seen`; inside a frame for a few milliseconds at
// most, so that a wake-up that is missed costs a moment, never the frame.
void waitWhile(std::atomic<uint32_t>& word, uint32_t seen, bool timed = true) {
  // The futex call works on a plain 32-bit word, so the cast below holds only while the atomic has
  // exactly that size.
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  const timespec most = {0, 2'000'000};
  // The kernel compares the word with `seen` before sleeping, so a change made just earlier
  // returns at once. Timeouts and stray wake-ups look the same to callers, which is why they wait
  // inside a loop that tests its condition again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, timed ? &most : nullptr, nullptr,
          0);
}

void wakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4. Zero and negative sizes fail
// the first test.
bool powerOfTwo(GLint v) { return v > 0 && (v & (v - 1)) == 0; }

// Counts the CPUs in the affinity mask, so a process confined to a few cores does not start a
// thread for every core of the machine. The fallback may report 0 when the count is unknown, hence
// the floor of 1.
int usableCpus() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, CPU_COUNT(&cpus));
}

uint32_t rgba8(const GLfloat c[4]) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const float x = c[k] < 0 ? 0.0f : (c[k] > 1 ? 1.0f : c[k]);
    v |= static_cast<uint32_t>(std::lrint(x * 255.0f)) << (8 * k);
  }
  return v;
}

}  // namespace

// Matches any part of the name in any letter case; a null name counts as no software rasteriser.
bool SoftwareRenderer::isSoftwareGL(const char* renderer) {
  if (!renderer) return false;
  std::string lower(renderer);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

int SoftwareRenderer::threadsFor(int cpus) { return std::max(0, cpus - 1); }

SoftwareRenderer::SoftwareRenderer(int threads) : kernel_(soft::bestKernel()) {
  const char* upload = std::getenv("GLIMVEX_SOFT_UPLOAD");
  // Unset, empty or "0" leaves direct showing allowed; any other value forces the upload path.
  directAllowed_ = !upload || !*upload || std::strcmp(upload, "0") == 0;
  const int n = threads >= 0 ? threads : threadsFor(usableCpus());
  // Workers read workers_.size() only once a frame has begun, so the vector can still grow here
  // while the first of them are already waiting. Their numbers start at 1 because 0 is the calling
  // thread.
  workers_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    workers_.emplace_back([this, i] {
      pthread_setname_np(pthread_self(), "glimvex-blend");  // as top and perf show it
      work(static_cast<uint32_t>(i) + 1);
    });
}

SoftwareRenderer::~SoftwareRenderer() {
  // quit_ is set before signal_ is bumped. A worker loads signal_ first and quit_ second, so it
  // either sees the flag or finds the word changed when it tries to sleep. The joins come before
  // the buffers are released, since workers write into them.
  quit_.store(true);
  signal_.fetch_add(1, std::memory_order_release);
  wakeAll(signal_);
  for (std::thread& t : workers_) t.join();
  if (texture_) glDeleteTextures(1, &texture_);
  releaseShown();
  if (program_) glDeleteProgram(program_);
}

// Checks that the bound texture's state is one the kernels reproduce and leaves sprite_ ready for
// the frame. The texels are read back when the name or size differs from the last read; otherwise
// the copy in texels_ is used again.
bool SoftwareRenderer::readSprite() {
  textured_ = glIsEnabled(GL_TEXTURE_2D);
  GLint name = 0;
  if (textured_) glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  if (textured_) {
    GLint env = 0, minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0, width = 0, height = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    if (env != GL_MODULATE) return false;
    if (width == 0 || height == 0) {
      textured_ = false;  // no image: the GL draws the bugs untextured too
    } else {
      if (minFilter != GL_LINEAR || magFilter != GL_LINEAR || wrapS != GL_REPEAT || wrapT != GL_REPEAT) return false;
      // Wrap-around is done with masks, which needs power-of-two sides: for a width of 64 the
      // shift is 6 and the mask 63, so column 64 lands on column 0.
      if (!powerOfTwo(width) || !powerOfTwo(height) || width > 4096 || height > 4096) return false;
      if (!spriteRead_ || static_cast<uint32_t>(name) != spriteName_ || width != sprite_.width ||
          height != sprite_.height) {
        texels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        // The caller's pack settings could skip or pad rows, and texels_ has room for exactly
        // width times height tightly packed texels.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        GLint packBuffer = 0;
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
        // With a pack buffer bound, the GL would take the pointer as an offset into that buffer
        // instead of writing to texels_.
        if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels_.data());
        if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
        glPopClientAttrib();
        sprite_.width = width;
        sprite_.height = height;
        sprite_.widthShift = __builtin_ctz(static_cast<unsigned>(width));
        sprite_.widthMask = static_cast<uint32_t>(width - 1);
        sprite_.heightMask = static_cast<uint32_t>(height - 1);
        sprite_.texels = texels_.data();
        // The tables are built from sprite_, so its sizes, masks and texel pointer have to be
        // filled in first.
        tables_.build(sprite_);
        spriteName_ = static_cast<uint32_t>(name);
        spriteRead_ = true;
      }
    }
  }
  if (!textured_) {
    // Untextured, the fragment is the tint: a white sprite gives exactly that.
    static const uint32_t kWhite[4] = {~0u, ~0u, ~0u, ~0u};
    static const uint32_t kEverywhere[32] = {0xf};
    static const uint64_t kWhitePairs[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    static const soft::Sprite white{2, 2, 1, 1, 1, kWhite, kEverywhere, kWhitePairs};
    // sprite_ is about to be overwritten, so the next textured frame must read its texture again
    // even if the name and size are unchanged.
    spriteRead_ = false;
    sprite_ = white;
    return true;
  }
  // The pointers are set again each time because sprite_ borrows the vectors' storage; a table
  // that was left empty is passed as null.
  sprite_.texels = texels_.data();
  sprite_.footprint = tables_.footprint.empty() ? nullptr : tables_.footprint.data();
  sprite_.pairs = tables_.pairs.empty() ? nullptr : tables_.pairs.data();
  return true;
}

void SoftwareRenderer::layOutBands() {
  // Several bands per thread, so that a band full of bugs (a face) does not
  // hold the frame while the others wait; at least a few rows each.
  const size_t threads = workers_.size() + 1;
  const int32_t h = target_.height;
  size_t count = threads == 1 ? 1 : threads * 4;
  // With 8 threads and 1080 rows this gives 32 bands. With 100 rows the limit is 100 / 8 = 12, and
  // a picture under 8 rows still gets one band.
  count = std::max<size_t>(1, std::min<size_t>(count, static_cast<size_t>(h / 8)));
  if (count != bandCount_ || !bands_) {
    bands_ = std::make_unique<Band[]>(count);
    bandCount_ = count;
  }
  for (size_t i = 0; i < count; ++i) {
    // Multiplying before dividing makes one band's bottom equal the next one's top, so no row is
    // missed or shared. 100 rows in 12 bands are cut at 0, 8, 16, 25 and so on; 64 bits keep the
    // product from overflowing.
    bands_[i].top = static_cast<int32_t>(static_cast<int64_t>(h) * static_cast<int64_t>(i) / static_cast<int64_t>(count));
    bands_[i].bottom =
        static_cast<int32_t>(static_cast<int64_t>(h) * static_cast<int64_t>(i + 1) / static_cast<int64_t>(count));
  }
}

// Everything that can refuse the frame is tested before the picture or the frame counters are
// touched, so after false the caller can draw the frame with the GL.
bool SoftwareRenderer::prepare(BugBatch& batch, size_t bugs) {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport must start at the origin because picture positions are used directly as window
  // positions.
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] <= 0 || viewport[3] <= 0 || viewport[2] > 16384 ||
      viewport[3] > 16384)
    return false;
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC, &src);
  glGetIntegerv(GL_BLEND_DST, &dst);
  if (!glIsEnabled(GL_BLEND) || src != GL_SRC_ALPHA || dst != GL_ONE_MINUS_SRC_ALPHA) return false;
  if (!readSprite()) return false;
  // The threads are parked since the last frame: the frame's state is ours.
  const int32_t w = viewport[2], h = viewport[3];
  if (w != target_.width || h != target_.height) {
    target_.width = w;
    target_.height = h;
    // Rounds the padded width up to a multiple of 16 pixels: a padded width of 1930 gives a stride
    // of 1936.
    target_.stride = (w + soft::kPadding + 15) / 16 * 16;
    // The shown buffers were sized for the old picture. Dropping them and emptying pixels_ makes
    // placePicture, which needs the new stride and height, allocate afresh.
    releaseShown();
    pixels_.clear();
    layOutBands();
  }
  placePicture();
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  clear_ = rgba8(clear);
  setup_.halfWidth = static_cast<float>(w) * 0.5f;
  setup_.halfHeight = static_cast<float>(h) * 0.5f;
  setup_.width = w;
  setup_.height = h;
  setup_.spriteWidth = sprite_.width;
  setup_.spriteHeight = sprite_.height;
  if (bugs > bugs_.size()) {
    // Room grows in steps of 1024 and never shrinks, so small rises in the bug count do not
    // reallocate: 1500 bugs get 2048 entries and 5 chunk flags.
    const size_t room = (bugs + 1023) / 1024 * 1024;
    bugs_.resize(room);
    spans_.resize(room);
    chunks_ = room / kChunk + 1;
    chunkDone_ = std::make_unique<std::atomic<bool>[]>(chunks_);
    claimed_ = std::make_unique<std::atomic<bool>[]>(chunks_);
  }
  batch_ = &batch;  // its projection and side, for the pool's corners
  // Relaxed stores are enough for these resets. The workers are parked, and the release increment
  // of frame_ in start makes the values visible to a worker that loads frame_ with acquire.
  for (size_t i = 0; i < chunks_; ++i) chunkDone_[i].store(false, std::memory_order_relaxed);
  for (size_t i = 0; i < chunks_; ++i) claimed_[i].store(false, std::memory_order_relaxed);
  claimedCount_.store(0, std::memory_order_relaxed);
  frontier_.store(0, std::memory_order_relaxed);
  complete_.store(0, std::memory_order_relaxed);
  for (size_t i = 0; i < bandCount_; ++i) {
    bands_[i].done.store(0, std::memory_order_relaxed);
    bands_[i].busy.store(false, std::memory_order_relaxed);
    bands_[i].complete.store(false, std::memory_order_relaxed);
    bands_[i].cleared = false;
  }
  return true;
}

// idle_ is zeroed before frame_ moves. Otherwise a quick worker's count could be wiped out, and
// finish would wait for a thread that had already parked.
void SoftwareRenderer::start() {
  idle_.store(0, std::memory_order_relaxed);
  frame_.fetch_add(1, std::memory_order_release);
  wake();
}

void SoftwareRenderer::wake() {
  signal_.fetch_add(1, std::memory_order_seq_cst);
  // A thread about to wait counts itself first and then finds signal_
  // changed, so none is missed; with nobody waiting the call is saved.
  if (sleepers_.load(std::memory_order_seq_cst) != 0) wakeAll(signal_);
}

// `seen` has to be loaded from signal_ before the caller looks for work. Work announced after that
// load changes the word, so the wait returns instead of sleeping through it.
void SoftwareRenderer::sleep(uint32_t seen, bool timed) {
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  waitWhile(signal_, seen, timed);
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

bool SoftwareRenderer::drawStepped(BugBatch& batch, OrderedSteps& steps) {
  static_assert(OrderedSteps::kChunk == kChunk, "a stepped chunk is a set-up chunk");
  steps.begin();
  const size_t n = static_cast<size_t>(steps.bugs());
  if (!prepare(batch, n)) return false;
  // Both arrays follow the size of bugs_ rather than n, so they grow in the same steps.
  if (slots_.size() < bugs_.size()) {
    slots_.resize(bugs_.size());
    drawn_.resize(bugs_.size());
  }
  // Workers read these fields as soon as start releases them, so they are all set first. Once
  // finish returns the pool is parked and steps_ can be dropped.
  steps_ = &steps;
  stepChunks_ = static_cast<uint32_t>(steps.chunks());
  settling_.store(false, std::memory_order_relaxed);
  final_.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
  start();
  finish();
  steps_ = nullptr;
  if (n > 0) {
    const BugInstance& last = slots_[n - 1];
    batch.setColor(last.r, last.g, last.b, last.a);
    glColor4f(last.r, last.g, last.b, last.a);
  }
  return true;
}

// Claims and steps chunks until none is left, settling as it goes. False means that this thread
// neither stepped nor settled anything; chunks may still be in progress on other threads.
bool SoftwareRenderer::stepSome(uint32_t self) {
  bool any = false;
  // Only settled chunks give a waiting thread something to do: bands to blend.
  const auto settle = [this] {
    const bool moved = settleSome();
    if (moved && !workers_.empty()) wake();
    return moved;
  };
  const auto take = [&](uint32_t c) {
    // The plain load avoids a write to flags already taken, and the exchange settles the race:
    // just one thread gets false back and owns the chunk.
    if (claimed_[c].load(std::memory_order_relaxed) || claimed_[c].exchange(true, std::memory_order_acq_rel)) return;
    claimedCount_.fetch_add(1, std::memory_order_relaxed);
    steps_->step(c, slots_.data(), drawn_.data());
    // The whole chunk is set up here. Bugs that had to wait for an earlier chunk are set up once
    // more by settleSome, when their slots are final.
    for (int32_t i = steps_->first(c), last = steps_->last(c); i < last; ++i) setUpSlot(static_cast<uint32_t>(i));
    // Sequentially consistent: this thread stores its flag and then reads
    // settling_, the settling thread stores settling_ and then reads the
    // flag; with release and acquire alone both could miss the other's
    // store, and the chunk would wait for good.
    chunkDone_[c].store(true, std::memory_order_seq_cst);
    settle();
    any = true;
  };
  if (claimedCount_.load(std::memory_order_relaxed) < stepChunks_) {
    // Its own chunks first, the same every frame, so that their bugs stay in
    // this core's cache; then whatever the others have not taken.
    const uint32_t threads = static_cast<uint32_t>(workers_.size()) + 1;
    // With 4 threads and 10 chunks, thread 1 tries 1, 5 and 9 first, then the second loop offers
    // it all ten.
    for (uint32_t c = self; c < stepChunks_; c += threads) take(c);
    for (uint32_t c = 0; c < stepChunks_; ++c) take(c);
  }
  if (settle()) any = true;
  return any;
}

// Moves frontier_ over the unbroken run of stepped chunks. If chunks 0 and 2 are done, it stops at
// 1; when chunk 1 arrives, 1 and 2 are both settled and the frontier becomes 3. settling_ acts as
// a lock that is tried but not waited for.
bool SoftwareRenderer::settleSome() {
  bool any = false;
  for (;;) {
    // Leaving here loses no chunk: the thread that holds the flag looks at the next chunk again
    // after letting go.
    if (settling_.exchange(true, std::memory_order_seq_cst)) return any;
    uint32_t f = frontier_.load(std::memory_order_relaxed);
    while (f < stepChunks_ && chunkDone_[f].load(std::memory_order_seq_cst)) {
      steps_->settle(f, slots_.data(), drawn_.data());
      size_t count = 0;
      const int32_t* ids = steps_->waiting(f, &count);
      for (size_t k = 0; k < count; ++k) setUpSlot(static_cast<uint32_t>(ids[k]));
      // Stored after the chunk's waiting bugs are set up, because blendSome takes every bug below
      // the frontier as final.
      frontier_.store(++f, std::memory_order_seq_cst);
      any = true;
    }
    settling_.store(false, std::memory_order_seq_cst);
    // A chunk stepped after the last look, whose thread found settling_ taken.
    if (f >= stepChunks_ || !chunkDone_[f].load(std::memory_order_seq_cst)) return any;
  }
}

// Turns one slot into the edges and row span the kernel reads. A bug without a quad gets an empty
// span, which replaces whatever an earlier frame left at that index.
void SoftwareRenderer::setUpSlot(uint32_t i) {
  if (!drawn_[i]) {
    spans_[i] = 0;
    return;
  }
  BatchVertex corners[4];
  batch_->expandQuad(slots_[i], corners);
  soft::setUpBug(setup_, corners, bugs_[i], spans_[i]);
}

// The last chunk may be partly filled, hence the minimum. For 1300 bugs a frontier of 2 gives
// 1024, and a frontier of 3 gives 1300 rather than 1536.
uint32_t SoftwareRenderer::ready() const {
  const uint32_t whole = final_.load(std::memory_order_acquire);
  const uint32_t frontier = frontier_.load(std::memory_order_acquire);
  return std::min(whole, frontier * kChunk);
}

// Brings bands up to the first `published` bugs. Each call to the kernel continues exactly where
// band.done stopped, and busy admits one thread to a band at a time, so bugs blend in order
// whichever threads do the work.
bool SoftwareRenderer::blendSome(uint32_t self, uint32_t published) {
  bool any = false;
  const uint32_t whole = final_.load(std::memory_order_acquire);
  const auto visit = [&](Band& band) {
    if (band.complete.load(std::memory_order_acquire)) return;
    const uint32_t done = band.done.load(std::memory_order_acquire);
    // Nothing new for this band. The test against `whole` lets a frame with no bugs through, since
    // its bands still have to be cleared and completed.
    if (done >= published && done != whole) return;
    if (band.busy.exchange(true, std::memory_order_acquire)) return;
    // Read again under busy: another thread may have moved or completed the band since the first
    // look.
    uint32_t d = band.done.load(std::memory_order_relaxed);
    if (!band.complete.load(std::memory_order_relaxed)) {
      // Clearing waits until there is something to blend, so the rows are in this core's cache
      // when the kernel runs.
      if (d == 0 && (published > 0 || whole == 0) && !band.cleared) {
        for (int32_t y = band.top; y < band.bottom; ++y) {
          // Bands count rows from the top while memory starts at the bottom: in a picture 100 rows
          // high, row 0 is stored as row 99.
          uint32_t* row = target_.pixels + static_cast<size_t>(target_.height - 1 - y) * static_cast<size_t>(target_.stride);
          std::fill(row, row + target_.width, clear_);
        }
        band.cleared = true;
      }
      // `d` can already exceed `published` if another thread saw a later frontier; the band is
      // then left as it is.
      if (d < published) {
        kernel_.kernel(bugs_.data(), spans_.data(), d, published, band.top, band.bottom, sprite_, target_);
        d = published;
        band.done.store(d, std::memory_order_release);
        any = true;
      }
      if (d == whole) {
        band.complete.store(true, std::memory_order_release);
        // Only the thread that completes the last band sees the full count, so the sleepers are
        // woken once for the end of the frame.
        if (complete_.fetch_add(1, std::memory_order_acq_rel) + 1 == bandCount_) wake();
        any = true;
      }
    }
    band.busy.store(false, std::memory_order_release);
  };
  // Its own bands first, the same every frame, so that their rows stay in
  // this core's cache; then any other band that has work.
  const size_t threads = workers_.size() + 1;
  for (size_t i = self; i < bandCount_; i += threads) visit(bands_[i]);
  for (size_t i = 0; i < bandCount_; ++i) visit(bands_[i]);
  return any;
}

// Parks until frame_ differs from the last number seen, helps with that frame, then reports itself
// idle. finish waits for every worker before another frame can start, so a worker takes part in
// each frame once and idle_ can be compared with the pool's size.
void SoftwareRenderer::work(uint32_t self) {
  uint32_t seen = 0;
  for (;;) {
    for (;;) {
      const uint32_t s = signal_.load(std::memory_order_acquire);
      if (quit_.load()) return;
      if (frame_.load(std::memory_order_acquire) != seen) break;
      sleep(s, false);  // between frames: for as long as the view rests
    }
    seen = frame_.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t s = signal_.load(std::memory_order_acquire);
      if (complete_.load(std::memory_order_acquire) == bandCount_ || quit_.load()) break;
      const bool stepped = stepSome(self);
      // Blending is tried even after stepping, as the step may have moved the frontier; the thread
      // sleeps only when both found nothing.
      if (!blendSome(self, ready()) && !stepped) sleep(s);
    }
    idle_.fetch_add(1, std::memory_order_acq_rel);
    wakeAll(idle_);
  }
}

void SoftwareRenderer::finish() {
  // This thread steps and blends too, until every band is whole.
  for (;;) {
    const uint32_t s = signal_.load(std::memory_order_acquire);
    if (complete_.load(std::memory_order_acquire) == bandCount_) break;
    const bool stepped = stepSome(0);
    if (!blendSome(0, ready()) && !stepped) sleep(s);
  }
  // Every thread parked again before the picture is read or the next frame begins.
  const uint32_t threads = static_cast<uint32_t>(workers_.size());
  // All bands being complete is not enough: a worker may still be releasing busy or scanning the
  // bands, and the next prepare would reset those fields under it.
  for (uint32_t n = idle_.load(std::memory_order_acquire); n != threads; n = idle_.load(std::memory_order_acquire))
    waitWhile(idle_, n);
  present();
}

// Uploads the picture into a texture and draws it over the whole viewport, unless it can be shown
// directly. Changed state is saved first and put back at the end, because the context belongs to
// the caller.
void SoftwareRenderer::present() {
  if (direct_ == 1) {
    presentDirectly();
    return;
  }
  glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  GLint unpackBuffer = 0;
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  // A bound unpack buffer would turn target_.pixels into an offset into that buffer.
  if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  GLint activeTexture = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  glActiveTexture(GL_TEXTURE0);
  if (!texture_) glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Rows lie `stride` pixels apart although only `width` of them are uploaded, so the GL must be
  // told to skip the padding.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, target_.stride);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // Storage is allocated when the size changes; at the same size the texels are replaced in place.
  if (textureWidth_ != target_.width || textureHeight_ != target_.height) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, target_.width, target_.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 target_.pixels);
    textureWidth_ = target_.width;
    textureHeight_ = target_.height;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target_.width, target_.height, GL_RGBA, GL_UNSIGNED_BYTE, target_.pixels);
  }
  // Without blending and with GL_REPLACE, the picture's pixels reach the framebuffer unchanged by
  // the current colour or what was there before.
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glBegin(GL_QUADS);
  // Texture row 0 goes to the bottom edge, matching the bottom-first picture, so no flip is
  // needed.
  glTexCoord2f(0, 0);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(0, 1);
  glVertex2f(-1, 1);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glActiveTexture(static_cast<GLenum>(activeTexture));
  if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  glPopClientAttrib();
  glPopAttrib();
}

namespace {

// The picture as the pool leaves it, bottom row first, `stride` texels a
// row; the viewport is the picture's, so a fragment's window position is
// its texel.
constexpr const char* kShowVertex = R"(#version 150 compatibility
void main() { gl_Position = gl_Vertex; }
)";
// A fragment centred at (10.5, 2.5) truncates to (10, 2); with a stride of 1936 it fetches texel 2
// * 1936 + 10 = 3882, unfiltered.
constexpr const char* kShowFragment = R"(#version 150 compatibility
uniform samplerBuffer picture;
uniform int stride;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  gl_FragColor = texelFetch(picture, p.y * stride + p.x);
}
)";

// Returns 0 when compilation fails, with the shader already deleted, so the caller has just the
// nonzero names to clean up.
GLuint compiled(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

bool hasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e && std::strcmp(e, name) == 0) return true;
  }
  return false;
}

constexpr size_t kPage = 4096;

// What failed while probing (an old GL's unknown enum, a shader that does not
// compile) is this tier's to know, not the next caller's.
void forgetGLErrors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

}  // namespace

bool SoftwareRenderer::canShowDirectly() {
  if (direct_ >= 0) return direct_ == 1;
  // Recorded as "no" before any test, so each early return below is remembered and the probe runs
  // once.
  direct_ = 0;
  if (!directAllowed_) return false;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  forgetGLErrors();
  // 3.2 becomes 32 and passes, 3.1 becomes 31 and fails. The version comes first because
  // hasExtension relies on indexed extension strings, which older GLs lack.
  if (major * 10 + minor < 32 || !hasExtension("GL_AMD_pinned_memory")) return false;
  const GLuint vertex = compiled(GL_VERTEX_SHADER, kShowVertex);
  const GLuint fragment = compiled(GL_FRAGMENT_SHADER, kShowFragment);
  if (vertex && fragment) {
    program_ = glCreateProgram();
    glAttachShader(program_, vertex);
    glAttachShader(program_, fragment);
    glLinkProgram(program_);
    GLint linked = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
      glDeleteProgram(program_);
      program_ = 0;
    }
  }
  // A linked program keeps its attached shaders alive until it is deleted itself, so the names can
  // go now.
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);
  forgetGLErrors();
  if (!program_) return false;
  GLint most = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &most);
  directTexels_ = static_cast<size_t>(std::max(0, most));
  strideUniform_ = glGetUniformLocation(program_, "stride");
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program_);
  // A sampler uniform is kept by the program, so unit 0 is set once here, with the caller's
  // program restored afterwards.
  glUniform1i(glGetUniformLocation(program_, "picture"), 0);
  glUseProgram(static_cast<GLuint>(previous));
  direct_ = 1;
  return true;
}

// Chooses the memory this frame is blended into. On the direct path the two buffers alternate, so
// the pool fills one while the GL may still be reading the other.
void SoftwareRenderer::placePicture() {
  const size_t texels = static_cast<size_t>(target_.stride) * static_cast<size_t>(target_.height);
  if (canShowDirectly()) {
    if (texels > directTexels_) {
      releaseShown();
      direct_ = 0;  // too big for a texture buffer here: uploaded from now on
    }
  }
  if (direct_ != 1) {
    if (pixels_.size() != texels) pixels_.assign(texels, 0);
    target_.pixels = pixels_.data();
    return;
  }
  turn_ ^= 1;
  Shown& shown = shown_[turn_];
  if (!shown.pixels) {
    // Our memory, page-aligned as the GL wants it for a buffer of its own.
    shown.bytes = (texels * sizeof(uint32_t) + kPage - 1) / kPage * kPage;
    shown.pixels = static_cast<uint32_t*>(std::aligned_alloc(kPage, shown.bytes));
    std::memset(shown.pixels, 0, shown.bytes);
    glGenBuffers(1, &shown.buffer);
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, shown.buffer);
    // With this target the GL uses the given memory itself instead of a copy, so the block must
    // outlive the buffer object.
    glBufferData(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, static_cast<GLsizeiptr>(shown.bytes), shown.pixels,
                 GL_STREAM_DRAW);
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, 0);
    GLint activeTexture = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glActiveTexture(GL_TEXTURE0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &bound);
    glGenTextures(1, &shown.texture);
    glBindTexture(GL_TEXTURE_BUFFER, shown.texture);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, shown.buffer);
    glBindTexture(GL_TEXTURE_BUFFER, static_cast<GLuint>(bound));
    glActiveTexture(static_cast<GLenum>(activeTexture));
  } else if (shown.fence) {
    // Shown two frames ago: long read by now, but the GL says when (and
    // asking it to flush costs a frame's flush of nothing).
    GLint status = GL_UNSIGNALED;
    glGetSynciv(static_cast<GLsync>(shown.fence), GL_SYNC_STATUS, 1, nullptr, &status);
    if (status != GL_SIGNALED)
      glClientWaitSync(static_cast<GLsync>(shown.fence), GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
  }
  if (shown.fence) {
    glDeleteSync(static_cast<GLsync>(shown.fence));
    shown.fence = nullptr;
  }
  target_.pixels = shown.pixels;
}

// Frees both direct buffers, or returns at once when there are none, which spares the upload path
// a glFinish. The memory goes last, after the texture and buffer that refer to it, and
// target_.pixels stays null until placePicture sets it again.
void SoftwareRenderer::releaseShown() {
  bool any = false;
  for (const Shown& shown : shown_) any = any || shown.pixels;
  if (!any) return;
  glFinish();  // the GL may still read them
  for (Shown& shown : shown_) {
    if (shown.fence) glDeleteSync(static_cast<GLsync>(shown.fence));
    if (shown.texture) glDeleteTextures(1, &shown.texture);
    if (shown.buffer) glDeleteBuffers(1, &shown.buffer);
    std::free(shown.pixels);
    shown = Shown{};
  }
  target_.pixels = nullptr;
}

// Draws the buffer the pool has just filled. The vertex shader passes positions straight through,
// so no matrices need changing; program, buffer texture and active unit are restored by hand.
void SoftwareRenderer::presentDirectly() {
  Shown& shown = shown_[turn_];
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT);
  GLint previous = 0, activeTexture = GL_TEXTURE0, bound = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &bound);
  glBindTexture(GL_TEXTURE_BUFFER, shown.texture);
  glDisable(GL_BLEND);
  glUseProgram(program_);
  glUniform1i(strideUniform_, target_.stride);
  glBegin(GL_QUADS);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  glUseProgram(static_cast<GLuint>(previous));
  glBindTexture(GL_TEXTURE_BUFFER, static_cast<GLuint>(bound));
  glActiveTexture(static_cast<GLenum>(activeTexture));
  glPopAttrib();
  // Placed after the quad so that it signals once the GL has finished reading this buffer;
  // placePicture waits on it before the pool may write there again.
  shown.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

}  // namespace glimvex
