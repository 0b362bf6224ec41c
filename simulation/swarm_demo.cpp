// Steps a swarm headless over a synthetic picture and reports how it settles.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "simulation/BugWorld.h"
#include "simulation/dump.h"
#include "simulation/globals.h"

namespace {

class DemoFrame : public FrameImage {
 public:
  unsigned char* bitmapData() override { return pixels; }
  unsigned char pixels[glimvex::kFrameBytes];
};

// A bright disc on a dark blue-to-red gradient: something with edges to settle on.
std::unique_ptr<DemoFrame> makePicture() {
  auto f = std::make_unique<DemoFrame>();
  for (int row = 0; row < glimvex::kFrameHeight; ++row) {
    for (int col = 0; col < glimvex::kFrameWidth; ++col) {
      unsigned char* px = f->pixels + row * glimvex::kFrameBytesPerRow + col * 4;
      const int dx = col - 100, dy = row - 70;
      // Squares are compared, so no root is needed. The edge is excluded: on row 70, column 144 is
      // inside and column 145 outside.
      const bool disc = dx * dx + dy * dy < 45 * 45;
      // Columns run 0..199, so red climbs to 199 and blue falls from 255 to 56, both within a
      // byte.
      px[0] = disc ? 240 : static_cast<unsigned char>(col);
      px[1] = disc ? 200 : 30;
      px[2] = disc ? 150 : static_cast<unsigned char>(255 - col);
      px[3] = 255;
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, which selects level 0 here and, for the next
  // argument, runs no frames.
  int level = argc > 1 ? std::atoi(argv[1]) : 2;
  int frames = argc > 2 ? std::atoi(argv[2]) : 400;
  const char* dump = argc > 3 ? argv[3] : nullptr;

  winSize = NSSizeF{640, 480};
  // About 0.312 for a width of 640. The added 1 keeps x = 640 times the ratio near 199.7, below
  // 200.
  xratio = (1.0f / (winSize.width + 1.0f)) * 200.0f;
  yratio = 0.3118503f;
  BugPreset().applyPreset(level);
  BugWorld world;
  camImg = makePicture();
  // Borrowed from camImg, so it holds only while that frame stays in place.
  srcData = camImg->bitmapData();

  std::printf("Swarm of %d active bugs (level %d) on a 640x480 world, %d frames\n", NUM_BUG_NOW, level,
              frames);
  for (int f = 1; f <= frames; ++f) {
    world.updateOnly();
    // Reports each hundredth frame and the last: 250 frames report at 100, 200 and 250.
    if (f % 100 == 0 || f == frames) {
      int counts[3] = {0, 0, 0};
      double error = 0;
      int visible = 0;
      for (int i = 0; i < NUM_BUG_NOW; ++i) {
        const Bug& b = world.bugs()[i];
        // The state is the index, so it must be 0, 1 or 2, in the order printed below: happy,
        // walking, half-happy.
        counts[b.state]++;
        error += b.myHappyness;
        if (b.opacity > 0.2f) visible++;
      }
      std::printf("frame %4d: happy %6d  walking %6d  half-happy %6d  visible %6d  mean colour error %8.1f\n",
                  f, counts[0], counts[1], counts[2], visible, error / NUM_BUG_NOW);
    }
  }
  if (dump) {
    if (!glimvex::dumpSwarmToFile(world, dump)) {
      std::fprintf(stderr, "swarm_demo: cannot write %s\n", dump);
      return 1;
    }
    std::printf("swarm written to %s\n", dump);
  }
  return 0;
}
