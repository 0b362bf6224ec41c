// The saver's core as a display back end drives it, in-process on offscreen
// EGL surfaces: a view and a swarm per screen, one camera for all, the seeds
// per screen, and the end on input.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "camera/GlimvexVideoInput.h"
#include "host/saver.h"
#include "module/GlimvexControler.h"
#include "module/GlimvexView.h"
#include "module/view_insides.h"
#include "platform/gl/egl_surface.h"
#include "simulation/ParameterTable.h"
#include "support.h"

namespace {

using glimvex::host::SaverCore;
using glimvex::host::Session;

// Drives SaverCore as a display back end would, adding and removing screens and passing on input,
// with offscreen surfaces in place of windows. Sessions come up while the GLib main context runs,
// so tests add their screens and then spin it with until() before looking inside. Two things are
// then compared: the frame source's address, which is equal when screens share a camera, and the
// first drand48() of each view, which gives away its seed. The fixture owns the surfaces, and each
// core is a local of its test, so it goes first.
class SaverCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points configuration lookups at the test's own folder, so settings of whoever runs the test
    // stay out of it.
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    options.camera = hosttest::photograph();
    options.detail = 0;
  }

  // The reference stays valid as more screens are added: a growing vector moves the pointers, not
  // the surfaces.
  glimvex::GLSurface& surface(int width, int height) {
    std::string error;
    surfaces.push_back(glimvex::createOffscreenSurface(width, height, &error));
    EXPECT_NE(surfaces.back(), nullptr) << error;
    return *surfaces.back();
  }

  // Runs the main context until `pred` holds (at most `seconds`).
  template <typename Pred>
  bool until(double seconds, Pred pred) {
    // The iteration does not block when nothing is pending, so the deadline is checked even in an
    // idle loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    // Asked once more, so a condition met by the very last iteration still counts.
    return pred();
  }

  static GlimvexVideoInput* source(const Session& s) { return glimvex::insides::controller(s.view())->frameSource(); }
  // The first drand48() of a view's own numbers (making the bugs draws rand() only).
  static double firstDrand(const Session& s) { return glimvex::insides::table(s.view()).random.drand48(); }
  static double firstDrandOfSeed(long seed) {
    glimvex::SwarmRandom r(static_cast<uint32_t>(seed));
    return r.drand48();
  }

  hosttest::TempDir dir;
  glimvex::host::Options options;
  std::vector<std::unique_ptr<glimvex::GLSurface>> surfaces;  // outlive the core
};

TEST_F(SaverCoreTest, EachScreenGetsAViewOfItsOwnSeedAndAllShowOneCamera) {
  options.seed = 40;
  auto core = std::make_unique<SaverCore>(options);
  std::vector<int> ids;
  // Three different shapes: without keepAspect they must still share one camera.
  for (auto [w, h] : {std::pair{160, 120}, {200, 100}, {96, 96}}) ids.push_back(core->addScreen(surface(w, h), "out"));
  ASSERT_TRUE(until(20, [&] {
    for (int id : ids)
      if (!core->session(id)->created()) return false;
    return true;
  }));
  for (size_t k = 0; k < ids.size(); ++k) {
    SCOPED_TRACE(k);
    const Session& s = *core->session(ids[k]);
    ASSERT_TRUE(s.hasCamera()) << s.view().cameraError();
    EXPECT_TRUE(s.animating());
    EXPECT_EQ(source(s), source(*core->session(ids[0])));
    // Screen k draws from seed 40 + k.
    EXPECT_EQ(firstDrand(s), firstDrandOfSeed(40 + static_cast<long>(k)));
  }
  // A screen that goes leaves the others their camera.
  GlimvexVideoInput* shared = source(*core->session(ids[1]));
  core->removeScreen(ids[0]);
  EXPECT_EQ(core->screenCount(), 2u);
  EXPECT_EQ(source(*core->session(ids[1])), shared);
  EXPECT_TRUE(shared->cameraOK());
  // One that comes later shares the running camera too.
  const int late = core->addScreen(surface(64, 48), "late");
  ASSERT_TRUE(until(10, [&] { return core->session(late)->created(); }));
  EXPECT_EQ(source(*core->session(late)), shared);
  // Seeds follow the order of adding and are not handed out again: this is the fourth screen
  // added, so 40 + 3, although only two others are left.
  EXPECT_EQ(firstDrand(*core->session(late)), firstDrandOfSeed(43));
}

TEST_F(SaverCoreTest, UnseededTheFirstScreenDrawsAsAnUnseededWindowAndTheOthersDiffer) {
  auto core = std::make_unique<SaverCore>(options);
  const int first = core->addScreen(surface(64, 48), "a"), second = core->addScreen(surface(64, 48), "b");
  ASSERT_TRUE(until(20, [&] { return core->session(first)->created() && core->session(second)->created(); }));
  // The first screen is compared with a generator that was never given a seed, the second with
  // seed 2.
  glimvex::SwarmRandom unseeded;
  EXPECT_EQ(firstDrand(*core->session(first)), unseeded.drand48());
  EXPECT_EQ(firstDrand(*core->session(second)), firstDrandOfSeed(2));
}

TEST_F(SaverCoreTest, KeepAspectOpensTheCameraOncePerShape) {
  options.keepAspect = true;
  auto core = std::make_unique<SaverCore>(options);
  // 160 x 90 and 320 x 180 are both 16:9 and can share one crop; the square screen needs another.
  const int a = core->addScreen(surface(160, 90), "a"), b = core->addScreen(surface(320, 180), "b"),
            c = core->addScreen(surface(100, 100), "c");
  ASSERT_TRUE(until(20, [&] {
    return core->session(a)->created() && core->session(b)->created() && core->session(c)->created();
  }));
  for (int id : {a, b, c}) ASSERT_TRUE(core->session(id)->hasCamera()) << id;
  EXPECT_EQ(source(*core->session(a)), source(*core->session(b)));
  // Different shapes need different crops, hence a second frame source.
  EXPECT_NE(source(*core->session(a)), source(*core->session(c)));
}

TEST_F(SaverCoreTest, ScreensThatStartedWithoutACameraGetTheSwarmOnceItCanBeOpened) {
  const std::string later = dir.file("later.jpg");
  options.camera = later;  // not there yet
  auto core = std::make_unique<SaverCore>(options);
  const int a = core->addScreen(surface(64, 48), "a"), b = core->addScreen(surface(80, 60), "b");
  // Sessions must come up without a camera too. The two checks below make sure the swarm seen
  // later comes from the file copied in after them.
  ASSERT_TRUE(until(10, [&] { return core->session(a)->created() && core->session(b)->created(); }));
  EXPECT_FALSE(core->session(a)->hasCamera());
  EXPECT_FALSE(core->session(b)->hasCamera());
  std::filesystem::copy_file(hosttest::photograph(), later);
  // The watch looks every few seconds; one opening serves both screens.
  ASSERT_TRUE(until(20, [&] { return core->session(a)->hasCamera() && core->session(b)->hasCamera(); }));
  EXPECT_EQ(source(*core->session(a)), source(*core->session(b)));
  EXPECT_TRUE(core->session(a)->animating());
  EXPECT_TRUE(core->session(b)->animating());
  // Each keeps its own seed through the new module (unseeded: 1 and 2).
  glimvex::SwarmRandom unseeded;
  EXPECT_EQ(firstDrand(*core->session(a)), unseeded.drand48());
  EXPECT_EQ(firstDrand(*core->session(b)), firstDrandOfSeed(2));
}

struct Ending {
  const char* what;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*act)(SaverCore&);
  int status;  // -1: runs on
};

TEST_F(SaverCoreTest, InputEndsTheRunAndANudgeDoesNot) {
  const Ending cases[] = {
      {"a key", [](SaverCore& c) { c.keyPressed(); }, 0},
      {"a button", [](SaverCore& c) { c.buttonPressed(); }, 0},
      {"the pointer where it rests", [](SaverCore& c) { c.pointerAt(500, 300); }, -1},
      {"a nudge of 10 pixels",
       [](SaverCore& c) {
         c.pointerAt(500, 300);
         // 6 across and 8 down is exactly 10 pixels, which is not yet past the threshold.
         c.pointerAt(506, 308);
         // 10 pixels from the resting place but nearly 18 from the point before, so this passes
         // only if distance is measured from where the pointer first was.
         c.pointerAt(490, 300);
       },
       -1},
      {"a move past 10 pixels",
       [](SaverCore& c) {
         c.pointerAt(500, 300);
         // 7 across and 8 down is about 10.6 pixels in a straight line. Neither direction alone
         // exceeds 10, so the two have to be combined.
         c.pointerAt(507, 308);
       },
       0},
      {"a lost display", [](SaverCore& c) { c.fail("lost the display"); }, 1},
  };
  for (const Ending& e : cases) {
    SCOPED_TRACE(e.what);
    // A new core for each case, so neither an earlier end nor an earlier pointer position carries
    // over.
    SaverCore core(options);
    core.addScreen(surface(64, 48), "a");
    e.act(core);
    // Checked before run(), so the input has to take effect at once and not in a later turn of the
    // loop.
    EXPECT_EQ(core.ended(), e.status >= 0);
    // The cases that run on skip run(), since no further input would come to end it.
    if (e.status >= 0) {
      EXPECT_EQ(core.run(), e.status);  // returns at once
    }
  }
}

}  // namespace
