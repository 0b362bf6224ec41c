// The software tier: on a GL that rasterises on the CPU itself (Mesa's
// llvmpipe, softpipe, swrast), the swarm is blended into a picture here
// (render/SoftRaster.h) and the GL only shows it, with one texture upload
// and one full-screen quad. Tens of thousands of small rotated quads cost
// such a GL far more per pixel than one large one.
//
// The bugs blend in their order, with the sprite bound in the context (read
// back from the GL when the binding changes), its tint, linear filtering,
// wrap-around and the source-alpha blend. The picture is cut into bands of
// rows, worked by a pool of threads made once for the renderer's life (one
// per CPU this process may use, less one for the calling thread, which works
// with them). The pool also steps the swarm, in chunks of bugs out of order
// with the random draws kept in bug order (simulation/ordered_steps.h); each
// chunk is set up (corners, edges, texel steps) on the thread that stepped
// it and blended into the bands once every earlier chunk is through. After
// the first frames nothing is allocated.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/SoftRaster.h"
#include "simulation/BugBatch.h"
#include "simulation/ordered_steps.h"

namespace glimvex {

class SoftwareRenderer {
 public:
  // `threads`: blending threads besides the caller's; -1 chooses from the
  // CPUs this process may use.
  explicit SoftwareRenderer(int threads = -1);
  // Deletes the picture's texture; the context it was made in must be current.
  ~SoftwareRenderer();
  SoftwareRenderer(const SoftwareRenderer&) = delete;
  SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

  // Whether GL_RENDERER names a software rasteriser.
  static bool isSoftwareGL(const char* renderer);
  // Blending threads for a process that may use `cpus` CPUs.
  static int threadsFor(int cpus);

  // One frame in the current context: the swarm of `steps` stepped by the
  // pool in chunks (the random draws still in bug order), each chunk set up
  // and blended into the bands as soon as every earlier one is through, and
  // the picture shown with the GL; the last bug's colour is left current, as
  // the GL draw would leave it, and in `batch` (begun: its projection and
  // side are the frame's; no quad is recorded in it). The caller holds the
  // frame lock. False, before any bug has moved, when the context's state is
  // one this tier does not draw (a sprite whose sides are not powers of two,
  // wrap or filter modes other than the sprite's, no viewport): the caller
  // then steps and draws the frame with the GL.
  bool drawStepped(BugBatch& batch, OrderedSteps& steps);

  // The picture of the last frame (bottom row first, `stride` pixels a row).
  const soft::Target& picture() const { return target_; }
  // The kernel in use, and forcing one (tests, benchmarks).
  const char* kernelName() const { return kernel_.name; }
  void setKernel(const soft::KernelChoice& k) { kernel_ = k; }
  int threads() const { return static_cast<int>(workers_.size()); }
  // Whether the picture is shown straight from our memory (the GL reads the
  // buffer the pool blends into) rather than uploaded into a texture first:
  // where the GL can (GL_AMD_pinned_memory, texture buffers, GLSL 1.50) and
  // GLIMVEX_SOFT_UPLOAD is not set; known from the first frame on.
  bool showsDirectly() const { return direct_ == 1; }

 private:
  struct Band {
    int32_t top = 0, bottom = 0;      // rows, from the top
    std::atomic<bool> busy{false};
    std::atomic<uint32_t> done{0};    // bugs blended into it this frame
    bool cleared = false;               // its rows cleared this frame (under busy)
    std::atomic<bool> complete{false};  // the whole frame is in it (and counted in complete_)
  };

  bool readSprite();
  void layOutBands();
  bool prepare(BugBatch& batch, size_t bugs);  // the GL state read, the frame's arrays made ready
  void start();                        // wakes the threads into the frame
  void finish();                       // steps and blends with the threads until the frame is whole, then shows it
  // `self`: the thread's number, 0 for the caller's, 1 on for the pool's.
  void work(uint32_t self);            // the blending threads' loop
  bool stepSome(uint32_t self);        // steps chunks while there are any, settles; whether any work was done
  bool settleSome();                   // settles stepped chunks in order while no other thread does
  void setUpSlot(uint32_t i);          // bug i, from its slot
  void wake();                         // signal_ bumped, and the threads waiting on it woken
  void sleep(uint32_t seen, bool timed = true);  // waits while signal_ holds `seen`
  uint32_t ready() const;              // bugs set up, in one run from the first
  bool blendSome(uint32_t self, uint32_t published);  // one pass over the bands; whether any work was done
  void present();
  void presentDirectly();
  bool canShowDirectly();              // works it out once: extensions, the shader
  void placePicture();                 // target_.pixels for this frame: a shown buffer once read, or pixels_
  void releaseShown();                 // the shown buffers, once the GL is done with them

  soft::KernelChoice kernel_;
  // The frame.
  soft::Setup setup_;
  soft::Target target_;
  std::vector<uint32_t> pixels_;
  uint32_t clear_ = 0xff000000u;
  const BugBatch* batch_ = nullptr;     // the frame's projection and side
  std::vector<soft::Bug> bugs_;
  std::vector<soft::RowSpan> spans_;
  std::unique_ptr<std::atomic<bool>[]> chunkDone_;  // chunks stepped (their waiting bugs not yet)
  size_t chunks_ = 0;
  std::unique_ptr<std::atomic<bool>[]> claimed_;  // chunks a thread has taken to step
  std::atomic<uint32_t> claimedCount_{0};
  std::atomic<uint32_t> frontier_{0};   // chunks settled and set up, in one run from the first
  OrderedSteps* steps_ = nullptr;
  uint32_t stepChunks_ = 0;             // this frame's
  std::vector<BugInstance> slots_;      // every bug's record, by id
  std::vector<uint8_t> drawn_;          // whether it has a quad
  std::atomic<bool> settling_{false};   // a thread is settling
  // The sprite, as last read back.
  soft::Sprite sprite_;
  std::vector<uint32_t> texels_;
  soft::SpriteTables tables_;  // made from texels_
  uint32_t spriteName_ = 0;
  bool spriteRead_ = false;
  bool textured_ = true;
  // The picture's texture, where it is uploaded.
  uint32_t texture_ = 0;
  int32_t textureWidth_ = 0, textureHeight_ = 0;
  // Shown directly: two buffers of our memory in turn (GL_AMD_pinned_memory),
  // each a texture buffer the GL samples with a small shader, fenced until
  // the GL has read it, so that the pool never blends into a picture still
  // being shown.
  struct Shown {
    uint32_t* pixels = nullptr;
    size_t bytes = 0;
    uint32_t buffer = 0, texture = 0;
    void* fence = nullptr;             // a GLsync
  };
  Shown shown_[2];
  int turn_ = 0;
  int direct_ = -1;                    // -1 not yet known, 0 uploaded, 1 shown directly
  bool directAllowed_ = true;
  uint32_t program_ = 0;
  int strideUniform_ = -1;
  size_t directTexels_ = 0;            // the most a texture buffer holds here
  // The bands and their threads.
  std::unique_ptr<Band[]> bands_;
  size_t bandCount_ = 0;
  std::atomic<uint32_t> final_{0};      // the frame's bug count
  std::atomic<uint32_t> complete_{0};   // bands done with the whole frame
  std::atomic<uint32_t> signal_{0};     // bumped at every change the threads wait for
  std::atomic<uint32_t> idle_{0};       // threads parked between frames
  std::atomic<uint32_t> sleepers_{0};   // threads waiting on signal_
  std::atomic<uint32_t> frame_{0};
  std::atomic<bool> quit_{false};
  std::vector<std::thread> workers_;
};

}  // namespace glimvex
