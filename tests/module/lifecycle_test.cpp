// The module's lifecycle as a host drives it, on real parts: a paced
// GStreamer test pattern (or a camera that cannot be opened), an offscreen
// EGL surface, virtual time. No display: the configure sheet cannot load.
#include <GL/gl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "frame_counter.h"
#include "module/GlimvexView.h"
#include "module/module_camera.h"
#include "module_fixture.h"
#include "platform/gl/egl_surface.h"
#include "platform/core/resources.h"
#include "simulation/ParameterTable.h"

namespace glimvex::test {
namespace {

class Lifecycle : public ModuleTest {
 protected:
  void SetUp() override {
    forgetDisplay();
    ModuleTest::SetUp();
  }
};

TEST_F(Lifecycle, CameraModeCreationWiresWorldTexturesAndFrameLock) {
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "full screen");
    LogCapture log;
    auto saver = create(preview);
    EXPECT_EQ(saver->isPreview(), preview);
    EXPECT_TRUE(saver->cameraOK());
    EXPECT_DOUBLE_EQ(saver->animationTimeInterval(), 0.025);
    ASSERT_NE(glimvex::insides::controller(*saver), nullptr);
    ASSERT_NE(glimvex::insides::openGLView(*saver), nullptr);
    EXPECT_EQ(glimvex::insides::noCameraView(*saver), nullptr);
    EXPECT_EQ(saver->subviews(), std::vector<glimvex::View*>{glimvex::insides::openGLView(*saver)});
    EXPECT_EQ(glimvex::insides::openGLView(*saver)->frame().size.width, 320);
    ASSERT_NE(glimvex::insides::controller(*saver)->world(), nullptr);
    EXPECT_EQ(glimvex::insides::controller(*saver)->world()->bugs().size(), 40000u);
    EXPECT_EQ(glimvex::insides::openGLView(*saver)->scene(), glimvex::insides::controller(*saver)->world());
    EXPECT_EQ(table().textures, glimvex::insides::controller(*saver)->textureManager());
    // The sprites "c0", "circle", "square" went to slots 0, 1, 2.
    const auto& names = *glimvex::insides::controller(*saver)->textureManager()->multiTexNames;
    EXPECT_NE(names[0], 0u);
    EXPECT_EQ(std::set<unsigned>(names.begin(), names.begin() + 3).size(), 3u);
    const auto& images = *glimvex::insides::controller(*saver)->textureManager()->multiTexImages;
    const char* sprites[] = {"c0", "circle", "square"};
    for (int slot = 0; slot < 3; ++slot) {
      ASSERT_NE(images[slot], nullptr) << slot;
      auto file = glimvex::Image::initWithContentsOfFile(pathForResource(sprites[slot], "png"));
      const glimvex::Bitmap* got = images[slot]->representation();
      const glimvex::Bitmap* want = file->representation();
      ASSERT_TRUE(got && want);
      ASSERT_EQ(got->byteCount(), want->byteCount()) << sprites[slot];
      EXPECT_EQ(std::memcmp(got->bitmapData(), want->bitmapData(), got->byteCount()), 0) << sprites[slot];
    }
    EXPECT_EQ(images[3], nullptr);
    // Created, not started: the camera is open, no refresh yet, no frame.
    EXPECT_TRUE(glimvex::insides::controller(*saver)->hasFrameSource());
    EXPECT_FALSE(glimvex::insides::controller(*saver)->isRefreshing());
    EXPECT_EQ(table().camImg, nullptr);

    // The log, in order; the world was made under preset 2 (no settings).
    const auto& lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "initing GlimvexView...");
    // No display: the sheet is not loaded, and that is no failure.
    EXPECT_EQ(log.indexOf("Failed to load configure sheet."), -1);
    const int noSettings = log.indexOf("No settings found. Using preset config:2");
    const int pixels = log.indexOf("Pixels per Bug : 2.307692");
    EXPECT_GT(noSettings, 0);
    EXPECT_GT(pixels, noSettings);
    EXPECT_EQ(log.indexOf("No Camera! we init noCamView"), -1);
    // All of them say what the module is doing, nothing went wrong: the
    // informational level, which a user sees only when asking for it.
    for (const char* line : {"initing GlimvexView...", "No settings found. Using preset config:2",
                             "Pixels per Bug : 2.307692"})
      EXPECT_EQ(log.levelOf(line), G_LOG_LEVEL_INFO) << line;
  }
  EXPECT_EQ(beeps_, 0);  // nothing failed
}

TEST(BugDrawingNames, RoundTripAndRefuseOthers) {
  for (BugDrawing d : {BugDrawing::PerBug, BugDrawing::Batched, BugDrawing::Software, BugDrawing::Auto})
    EXPECT_EQ(bugDrawingFromName(bugDrawingName(d)), d);
  EXPECT_STREQ(bugDrawingName(BugDrawing::Software), "software");
  EXPECT_STREQ(bugDrawingName(BugDrawing::Auto), "auto");
  for (const char* bad : {"", "Batched", "perbug", "points2", "Software", "soft"})
    EXPECT_FALSE(bugDrawingFromName(bad)) << bad;
}

// What the host hands over at creation reaches the parts that use it, and
// what it shows the user comes back from the view.
TEST_F(Lifecycle, TheConfigurationReachesThePartsAndTheViewReportsTheCamera) {
  config_.frameInterval = 0.04;
  config_.renderer = BugDrawing::PerBug;
  auto saver = create();
  ASSERT_NE(glimvex::insides::controller(*saver), nullptr) << saver->cameraError();
  EXPECT_EQ(saver->cameraError(), "");
  EXPECT_DOUBLE_EQ(saver->animationTimeInterval(), 0.04);
  EXPECT_EQ(glimvex::insides::openGLView(*saver)->renderer(), Renderer::PerBug);
  EXPECT_EQ(glimvex::insides::openGLView(*saver)->openGLContext(), surface_.get());
  // The paced test pattern (30 pictures a second) moves on with the virtual
  // clock: every refresh (15 a second) finds a new picture, and the count
  // goes on over a stop and start.
  EXPECT_EQ(saver->cameraFrameCount(), 0u);
  saver->startAnimation();
  for (int i = 0; i < 25; ++i) tick(*saver);  // one virtual second
  const uint64_t firstRun = saver->cameraFrameCount();
  EXPECT_GE(firstRun, 14u);
  EXPECT_LE(firstRun, 17u);
  saver->stopAnimation();
  saver->startAnimation();
  for (int i = 0; i < 40; ++i) tick(*saver);
  EXPECT_GT(saver->cameraFrameCount(), firstRun);
  saver->stopAnimation();

  // Without a camera: why, no pictures, and the still picture's long interval.
  useMissingCamera();
  auto none = create();
  EXPECT_EQ(glimvex::insides::controller(*none), nullptr);
  EXPECT_NE(none->cameraError(), "");
  EXPECT_EQ(none->cameraFrameCount(), 0u);
  EXPECT_DOUBLE_EQ(none->animationTimeInterval(), GlimvexView::kNoCameraInterval);
  std::string why;
  EXPECT_FALSE(GlimvexView::cameraUsable(config_.camera, &why));
  EXPECT_EQ(why, none->cameraError());
}

TEST_F(Lifecycle, NoCameraModeShowsThePictureAndOnlyTheBaseAnimates) {
  useMissingCamera();
  auto saver = create();
  EXPECT_FALSE(saver->cameraOK());
  EXPECT_DOUBLE_EQ(saver->animationTimeInterval(), 6000);
  EXPECT_EQ(glimvex::insides::controller(*saver), nullptr);
  EXPECT_EQ(glimvex::insides::openGLView(*saver), nullptr);
  ASSERT_NE(glimvex::insides::noCameraView(*saver), nullptr);
  EXPECT_EQ(saver->subviews(), std::vector<glimvex::View*>{glimvex::insides::noCameraView(*saver)});
  EXPECT_EQ(table().textures, nullptr);
  const int init = log_->indexOf("initing GlimvexView...");
  const int noCam = log_->indexOf("No Camera! we init noCamView");
  EXPECT_EQ(init, 0);
  EXPECT_GT(noCam, init);
  EXPECT_EQ(log_->countPrefix("Pixels per Bug"), 0);  // no world
  EXPECT_EQ(table().NUM_BUG_NOW, 13000);                     // the preset is applied all the same

  table().first = 0;
  saver->startAnimation();
  EXPECT_TRUE(saver->isAnimating());
  EXPECT_EQ(loop_.pendingTimers(), 0u);
  tick(*saver);
  saver->stopAnimation();
  EXPECT_FALSE(saver->isAnimating());
  EXPECT_EQ(table().first, 0);
}

// The picture in the surface, compared with the picture scaled to the
// surface's size without keeping its aspect ratio.
double meanDifferenceFromStretchedPicture(GLSurface& surface) {
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  EXPECT_TRUE(surface.readPixels(rgba, w, h));
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(pathForResource("noCam", "png").c_str(), nullptr);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, w, h, GDK_INTERP_BILINEAR);
  const int n = gdk_pixbuf_get_n_channels(scaled), stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* px = gdk_pixbuf_read_pixels(scaled);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(rgba[size_t(y * w + x) * 4 + c]) - int(px[y * stride + x * n + c]));
  g_object_unref(scaled);
  g_object_unref(picture);
  return sum / (double(w) * h * 3);
}

TEST_F(Lifecycle, NoCameraPictureIsStretchedOverTheWholeViewFullyOpaque) {
  useMissingCamera();
  // A wide, flat view: the picture (16:10) must fill it in both directions.
  surface_ = nullptr;
  std::string error;
  surface_ = createOffscreenSurface(400, 100, &error);
  ASSERT_NE(surface_, nullptr) << error;
  auto saver = create(false, glimvex::makeRect(0, 0, 400, 100));
  ASSERT_NE(glimvex::insides::noCameraView(*saver), nullptr);
  EXPECT_EQ(glimvex::insides::noCameraView(*saver)->fraction(), 1.0f);
  ASSERT_NE(glimvex::insides::noCameraView(*saver)->picture(), nullptr);

  // Whatever was on the surface is painted over completely.
  surface_->makeCurrentContext();
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  saver->startAnimation();
  saver->animateOneFrame();
  EXPECT_TRUE(saver->needsDisplay());
  saver->displayIfNeeded();
  EXPECT_LT(meanDifferenceFromStretchedPicture(*surface_), 4.0);
}

TEST_F(Lifecycle, NoCameraViewWithoutItsPictureDrawsNothing) {
  const std::string empty = home_->root() + "/empty-resources";
  std::filesystem::create_directories(empty);
  setenv("GLIMVEX_RESOURCES", empty.c_str(), 1);
  noCamView v(glimvex::makeRect(0, 0, 320, 240));
  unsetenv("GLIMVEX_RESOURCES");
  v.setDrawingSurface(surface_.get());
  EXPECT_EQ(v.picture(), nullptr);
  surface_->makeCurrentContext();
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  surface_->flushBuffer();
  v.display();
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(surface_->readPixels(rgba, w, h));
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[1], 255);
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(Lifecycle, StartBindsTheSpriteAndPublishesOneFrameOfTwoTaken) {
  home_->write(home_->moduleFile(), "[Settings]\nconfig=2\ntextureType=1\n");
  auto saver = create();
  const auto& names = *glimvex::insides::controller(*saver)->textureManager()->multiTexNames;
  const size_t liveBefore = liveFrameBlocks(), madeBefore = frameBlocksMade();
  saver->startAnimation();
  EXPECT_TRUE(saver->isAnimating());
  EXPECT_EQ(boundTexture(), names[1]);
  EXPECT_EQ(frameBlocksMade() - madeBefore, 2u);
  EXPECT_EQ(liveFrameBlocks() - liveBefore, 1u);
  ASSERT_NE(table().camImg, nullptr);
  EXPECT_EQ(table().srcData, table().camImg->bitmapData());
  EXPECT_TRUE(glimvex::insides::controller(*saver)->isRefreshing());

  // The refresh runs every 1/15 s on the run loop: 8 ticks of 0.025 s are
  // three refreshes, each replacing the frame and releasing the old one.
  const size_t madeStarted = frameBlocksMade();
  for (int i = 0; i < 8; ++i) tick(*saver);
  EXPECT_EQ(frameBlocksMade() - madeStarted, 3u);
  EXPECT_EQ(liveFrameBlocks() - liveBefore, 1u);
  EXPECT_EQ(table().srcData, table().camImg->bitmapData());
  saver->stopAnimation();
}

TEST_F(Lifecycle, TicksRunTheSwarmAfterTheInitialDelay) {
  auto saver = create();
  saver->startAnimation();
  EXPECT_EQ(table().first, 1);
  tick(*saver);
  EXPECT_EQ(table().first, 0);
  EXPECT_EQ(table().initialDelay, 14);
  const myPoint before = glimvex::insides::controller(*saver)->world()->bugs()[0].p;
  for (int i = 0; i < 20; ++i) tick(*saver);
  EXPECT_EQ(table().initialDelay, 0);
  const myPoint after = glimvex::insides::controller(*saver)->world()->bugs()[0].p;
  EXPECT_TRUE(before.x != after.x || before.y != after.y);
  // The swarm painted something other than black.
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(surface_->readPixels(rgba, w, h));
  EXPECT_TRUE(std::any_of(rgba.begin(), rgba.end(), [](unsigned char v) { return v > 20; }));
  saver->stopAnimation();
}

// Two module views in one process (a preview and the saver, or two screens),
// one at detail 0 and one at detail 4: each steps its own count, draws its
// own bug size over its own coordinates and locks its own frame, whichever
// was made last, and destroying one leaves the other running.
TEST_F(Lifecycle, TwoViewsRunIndependently) {
  config_.detail = 0;
  auto coarse = create(false, makeRect(0, 0, 320, 240));
  config_.detail = 4;
  auto fine = create(false, makeRect(0, 0, 640, 360));
  ASSERT_TRUE(glimvex::insides::controller(*coarse) && glimvex::insides::controller(*fine));
  ParameterTable& c = glimvex::insides::table(*coarse);
  ParameterTable& f = glimvex::insides::table(*fine);
  EXPECT_EQ(c.NUM_BUG_NOW, 3000);
  EXPECT_EQ(f.NUM_BUG_NOW, 40000);
  EXPECT_EQ(c.winSize.width, 640.0f);
  EXPECT_EQ(f.winSize.width, (640.0f / 360.0f) * 480.0f);
  EXPECT_EQ(c.textures, glimvex::insides::controller(*coarse)->textureManager());
  EXPECT_EQ(f.textures, glimvex::insides::controller(*fine)->textureManager());

  const std::vector<Bug> coarseAtStart = glimvex::insides::controller(*coarse)->world()->bugs();
  const std::vector<Bug> fineAtStart = glimvex::insides::controller(*fine)->world()->bugs();
  coarse->startAnimation();
  fine->startAnimation();
  for (int i = 0; i < 20; ++i) {
    tick(*coarse);
    tick(*fine);
  }
  EXPECT_EQ(glimvex::insides::openGLView(*coarse)->quadHalfSide(), 11.0f * 1.4f);
  EXPECT_EQ(glimvex::insides::openGLView(*fine)->quadHalfSide(), 11.0f * 0.4f);
  EXPECT_NE(c.listID, f.listID);
  const auto& coarseBugs = glimvex::insides::controller(*coarse)->world()->bugs();
  const auto& fineBugs = glimvex::insides::controller(*fine)->world()->bugs();
  EXPECT_NE(coarseBugs[2999].p.x, coarseAtStart[2999].p.x);
  EXPECT_EQ(std::memcmp(&coarseBugs[3000], &coarseAtStart[3000], sizeof(Bug)), 0);
  EXPECT_NE(fineBugs[39999].p.x, fineAtStart[39999].p.x);
  EXPECT_NE(c.camImg.get(), f.camImg.get());

  // Each view's frame lock is its own texture manager's monitor.
  {
    FrameLock lock(c);
    bool coarseTaken = true, fineTaken = false;
    std::thread other([&] {
      coarseTaken = c.textures->monitor().try_lock();
      if (coarseTaken) c.textures->monitor().unlock();
      fineTaken = f.textures->monitor().try_lock();
      if (fineTaken) f.textures->monitor().unlock();
    });
    other.join();
    EXPECT_FALSE(coarseTaken);
    EXPECT_TRUE(fineTaken);
  }

  coarse->stopAnimation();
  const MonitorObject* fineLock = f.textures;
  coarse.reset();
  EXPECT_EQ(f.textures, fineLock);
  const size_t made = frameBlocksMade();
  for (int i = 0; i < 8; ++i) tick(*fine);
  EXPECT_EQ(frameBlocksMade() - made, 3u);
  fine->stopAnimation();
}

// The host makes the module anew whenever a camera appears or the choices
// change: each module takes its GL objects (three sprites, the bug quad's
// list) with it, in the surface's context.
TEST_F(Lifecycle, RecreatingTheModuleLeavesNoGLObjectBehind) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto saver = create();
    ASSERT_NE(glimvex::insides::controller(*saver), nullptr) << saver->cameraError();
    saver->startAnimation();
    tick(*saver);  // the GL setup builds the bug quad
    const auto names = *glimvex::insides::controller(*saver)->textureManager()->multiTexNames;
    const GLuint list = glimvex::insides::table(*saver).listID;
    surface_->makeCurrentContext();
    ASSERT_TRUE(glIsList(list));
    for (int slot = 0; slot < 3; ++slot) ASSERT_TRUE(glIsTexture(names[slot])) << slot;
    saver->stopAnimation();
    saver.reset();
    surface_->makeCurrentContext();
    EXPECT_FALSE(glIsList(list));
    for (int slot = 0; slot < 3; ++slot) EXPECT_FALSE(glIsTexture(names[slot])) << slot;
  }
}

TEST_F(Lifecycle, StopKeepsTheLastFrameClosesTheCameraAndASecondStopChangesNothing) {
  auto saver = create();
  saver->startAnimation();
  for (int i = 0; i < 4; ++i) tick(*saver);
  FrameImage* last = table().camImg.get();
  std::vector<unsigned char> pixels(table().srcData, table().srcData + kFrameBytes);
  table().first = 0;
  saver->stopAnimation();
  EXPECT_FALSE(saver->isAnimating());
  EXPECT_EQ(table().first, 1);
  EXPECT_FALSE(glimvex::insides::controller(*saver)->hasFrameSource());
  EXPECT_FALSE(glimvex::insides::controller(*saver)->isRefreshing());
  EXPECT_FALSE(glimvex::insides::controller(*saver)->cameraOK());
  EXPECT_EQ(loop_.pendingTimers(), 0u);
  EXPECT_EQ(table().camImg.get(), last);
  ASSERT_EQ(table().srcData, last->bitmapData());
  EXPECT_EQ(std::memcmp(table().srcData, pixels.data(), pixels.size()), 0);

  const size_t made = frameBlocksMade();
  loop_.advance(1.0);
  glimvex::insides::controller(*saver)->stop();
  EXPECT_EQ(table().camImg.get(), last);
  EXPECT_EQ(frameBlocksMade(), made);
  EXPECT_FALSE(glimvex::insides::controller(*saver)->hasFrameSource());
}

TEST_F(Lifecycle, StartAfterStopReopensTheCamera) {
  auto saver = create();
  saver->startAnimation();
  saver->stopAnimation();
  const size_t made = frameBlocksMade();
  saver->startAnimation();
  EXPECT_TRUE(glimvex::insides::controller(*saver)->hasFrameSource());
  EXPECT_TRUE(glimvex::insides::controller(*saver)->isRefreshing());
  ASSERT_NE(table().camImg, nullptr);
  EXPECT_GE(frameBlocksMade(), made + 2);  // the new camera's frames
  saver->stopAnimation();
}

TEST_F(Lifecycle, StartWhenTheCameraCannotBeReopenedAnimatesWithNoFrameAndNoLog) {
  // A picture that is there at creation and gone at the next start.
  const std::string picture = home_->root() + "/camera.png";
  std::filesystem::copy_file(pathForResource("noCam", "png"), picture);
  config_.camera.source = picture;
  config_.camera.openTimeoutSeconds = 1.0;
  auto saver = create();
  ASSERT_NE(glimvex::insides::controller(*saver), nullptr) << saver->cameraError();
  saver->startAnimation();
  saver->stopAnimation();
  std::filesystem::remove(picture);
  log_ = std::make_unique<LogCapture>();
  saver->startAnimation();
  EXPECT_FALSE(glimvex::insides::controller(*saver)->hasFrameSource());
  EXPECT_FALSE(saver->cameraError().empty());
  EXPECT_TRUE(glimvex::insides::controller(*saver)->isRefreshing());
  EXPECT_EQ(table().camImg, nullptr);
  EXPECT_EQ(table().srcData, nullptr);
  for (int i = 0; i < 30; ++i) tick(*saver);  // past the initial delay: bugs step without a picture
  EXPECT_EQ(table().initialDelay, 0);
  EXPECT_EQ(table().camImg, nullptr);
  EXPECT_TRUE(log_->lines().empty());
  saver->stopAnimation();
}

TEST_F(Lifecycle, RefreshFromASourceThatYieldsNothingPublishesNulls) {
  auto saver = create();
  saver->startAnimation();
  ASSERT_NE(table().camImg, nullptr);
  glimvex::insides::controller(*saver)->frameSource()->stop();  // a stopped source gives no frames
  const size_t liveBefore = liveFrameBlocks();
  glimvex::insides::controller(*saver)->refreshCam();
  EXPECT_EQ(table().camImg, nullptr);
  EXPECT_EQ(table().srcData, nullptr);
  EXPECT_EQ(liveFrameBlocks(), liveBefore - 1);  // the previous frame was released
  saver->stopAnimation();
}

TEST_F(Lifecycle, SurfaceGivenAtCreationCarriesTheSpritesAndTheFrames) {
  auto saver = create();
  EXPECT_EQ(saver->drawingSurface(), surface_.get());
  EXPECT_EQ(glimvex::insides::openGLView(*saver)->openGLContext(), surface_.get());
  const auto& names = *glimvex::insides::controller(*saver)->textureManager()->multiTexNames;
  EXPECT_NE(names[0], 0u);
  EXPECT_NE(names[2], 0u);
  saver->startAnimation();
  EXPECT_EQ(boundTexture(), names[0]);
  for (int i = 0; i < 20; ++i) tick(*saver);
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(surface_->readPixels(rgba, w, h));
  EXPECT_TRUE(std::any_of(rgba.begin(), rgba.end(), [](unsigned char v) { return v > 20; }));
  saver->stopAnimation();
}

TEST_F(Lifecycle, RefreshRunsOnTheGLibMainLoopByDefault) {
  config_.runLoop = nullptr;
  auto saver = create();
  saver->startAnimation();
  ASSERT_TRUE(glimvex::insides::controller(*saver)->isRefreshing());
  // Each refresh takes a new frame; wait for two of them.
  const size_t made = frameBlocksMade();
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (frameBlocksMade() < made + 2 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  EXPECT_GE(frameBlocksMade(), made + 2);
  EXPECT_NE(table().camImg, nullptr);
  saver->stopAnimation();
  EXPECT_FALSE(glimvex::insides::controller(*saver)->isRefreshing());
}

// The host's camera choice and the camera layer's options are two structs
// (the layers keep them apart); every field the host sets must arrive.
TEST(ModuleCameraOptions, EveryFieldAHostSetsReachesTheCamera) {
  ModuleCamera m;
  m.source = "camera:Front";
  m.pacedClock = [] { return 2.5; };
  m.openTimeoutSeconds = 1.25;
  m.stallSeconds = 7.5;
  m.cropWidth = 16;
  m.cropHeight = 9;
  const CameraOptions o = cameraOptions(m);
  EXPECT_EQ(o.source, "camera:Front");
  ASSERT_TRUE(o.pacedClock);
  EXPECT_EQ(o.pacedClock(), 2.5);
  EXPECT_EQ(o.openTimeoutSeconds, 1.25);
  EXPECT_EQ(o.stallSeconds, 7.5);
  EXPECT_EQ(o.cropWidth, 16);
  EXPECT_EQ(o.cropHeight, 9);
  // What only tests of the camera hand in stays unset.
  EXPECT_FALSE(o.openControls);
  EXPECT_EQ(o.watchdogClock, nullptr);
}

}  // namespace
}  // namespace glimvex::test
