// The frame source against real GStreamer pipelines: the test pattern, files
// made here, a real photograph, streams over the loopback interface.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "camera/GlimvexVideoInput.h"
#include "open_camera.h"
#include "support.h"

namespace {

using camtest::pixelAt;
using camtest::Rgb;
using Clock = std::chrono::steady_clock;

// The tests compare whole log lines with this text, so it has to match what the camera code logs
// character for character. The %d takes the grab status.
constexpr const char* kDisconnected = "error: %d (Camera Disconnected!?)";

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The fixed text is 31 characters and an int needs at most 11, so 43 bytes with the terminator fit
// in the buffer. A longer format would be cut short silently by snprintf, and the log comparisons
// would then fail.
std::string disconnectedLine(int status) {
  char buf[64];
  std::snprintf(buf, sizeof buf, kDisconnected, status);
  return buf;
}

// Mixes every byte of the frame, alpha included, into one number, so that tests can keep and
// compare many pictures cheaply. Each step multiplies after the xor, which makes the order of the
// bytes count. The unsigned product wraps by definition.
uint64_t hashOf(CameraFrame& f) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < CameraFrame::byteCount; ++i) h = (h ^ f.bitmapData()[i]) * 1099511628211ull;
  return h;
}

// Polls until `done` holds or `seconds` pass.
template <typename F>
bool pollUntil(GlimvexVideoInput& cam, F done, double seconds) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto t0 = Clock::now();
  while (secondsSince(t0) < seconds) {
    // The poll comes before the question, so `done` judges the status this very poll left behind
    // and not an older one.
    cam.taskGrabber();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Some tests want this outcome: they wait for a failing status and expect the time to run out
  // first.
  return false;
}

class FrameSourceTest : public camtest::ConfigHomeTest {
 protected:
  // The three seconds also serve as a yardstick: a test that demands failure within two seconds
  // shows that the open did not just wait for its timeout.
  static glimvex::CameraOptions options(const std::string& source) {
    glimvex::CameraOptions o;
    o.source = source;
    o.openTimeoutSeconds = 3;
    return o;
  }
  // A fatal assertion cannot be used in a function that returns a value, so a failed open is
  // recorded here and null is returned. Callers must check the result before using it.
  std::unique_ptr<GlimvexVideoInput> open(const std::string& source) {
    auto cam = glimvex::test::openCamera(options(source));
    EXPECT_TRUE(cam) << source << ": " << glimvex::test::lastOpenError();
    return cam;
  }
};

// A tolerance of 0 demands the exact colour. Alpha is not part of Rgb, so tests that care about it
// read the fourth byte themselves.
void expectNear(Rgb got, Rgb want, int tolerance, const char* where) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

TEST_F(FrameSourceTest, TestPatternGivesTheBarsTopRowFirst) {
  auto cam = open("test:smpte");
  ASSERT_TRUE(cam);
  EXPECT_TRUE(cam->cameraOK());
  EXPECT_TRUE(cam->status());
  EXPECT_TRUE(cam->grabber()->isLive());
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  const unsigned char* p = frame->bitmapData();
  // The seven bars across the top, left to right as the source draws them.
  const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
  // A bar is 200 / 7 = 28.6 pixels wide. The columns run 14, 42, ... 182, and the last still lies
  // inside its bar (171.4 to 200), so no sample touches a blended edge.
  for (int i = 0; i < 7; ++i) expectNear(pixelAt(p, 14 + i * 28, 0), bars[i], 2, "top bar");
  // Pixel (0, 0) is byte 0; the bottom left pixel (the dark blue block) starts at 119200.
  EXPECT_EQ(p[0], 255);
  // Alpha is the fourth byte of a pixel and has to be opaque.
  EXPECT_EQ(p[3], 255);
  // Row 149 starts at 149 * 200 * 4 = 119200. Finding the bottom block there shows that rows run
  // from the top down without padding.
  expectNear({p[119200], p[119201], p[119202]}, {0, 0, 128}, 2, "bottom left");
  expectNear(pixelAt(p, 199, 149), {192, 192, 192}, 2, "bottom right");
  // The assertion is fatal so that a wrong alpha channel stops at the first bad byte instead of
  // reporting up to 30000 of them.
  for (int i = 3; i < CameraFrame::byteCount; i += 4) ASSERT_EQ(p[i], 255) << "alpha at " << i;
}

TEST_F(FrameSourceTest, PlainTestSourceMoves) {
  auto cam = open("test");
  ASSERT_TRUE(cam);
  auto first = cam->getImage();
  ASSERT_TRUE(first);
  const uint64_t h0 = hashOf(*first);
  bool changed = false;
  // Up to 100 looks, at least 10 ms apart, give the source a second to deliver something new. The
  // loop ends at the first picture that differs. No taskGrabber call is needed, as getImage itself
  // brings in new pictures.
  for (int i = 0; i < 100 && !changed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto f = cam->getImage();
    ASSERT_TRUE(f);
    changed = hashOf(*f) != h0;
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(cam->lastStatus(), glimvex::kGrabOK);
}

TEST_F(FrameSourceTest, StillPngOfTheFrameSizeArrivesByteForByte) {
  // The picture has exactly the frame's 200 x 150 pixels, so no scaling is due and the bytes can
  // be compared without tolerance.
  const std::string png = dir_.file("still.png");
  // Quadrants, and one odd pixel in the corner that any filtering would smear.
  camtest::writePng(png, 200, 150, [](int x, int y) -> Rgb {
    // A single pixel unlike its neighbours shows up even a slight blur or a shift by one, which
    // the large flat quadrants would hide.
    if (x == 0 && y == 0) return {10, 20, 30};
    if (y < 75) return x < 100 ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
    return x < 100 ? Rgb{0, 0, 255} : Rgb{255, 255, 255};
  });
  auto cam = open(png);
  ASSERT_TRUE(cam);
  EXPECT_FALSE(cam->grabber()->isLive());
  for (int round = 0; round < 2; ++round) {  // a still keeps giving the same picture
    auto frame = cam->getImage();
    ASSERT_TRUE(frame);
    const unsigned char* p = frame->bitmapData();
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{10, 20, 30, 255}));
    EXPECT_EQ((std::vector<int>{p[4], p[5], p[6]}), (std::vector<int>{255, 0, 0}));
    // The bottom left quadrant is blue. A picture delivered upside down would have red here.
    EXPECT_EQ((std::vector<int>{p[119200], p[119201], p[119202], p[119203]}), (std::vector<int>{0, 0, 255, 255}));
    expectNear(pixelAt(p, 199, 0), {0, 255, 0}, 0, "top right: not mirrored");
    expectNear(pixelAt(p, 199, 149), {255, 255, 255}, 0, "bottom right");
    // This pixel and the next one checked touch diagonally across the centre. A shift by one
    // column or row would put another quadrant's colour in one of them.
    expectNear(pixelAt(p, 99, 74), {255, 0, 0}, 0, "last red pixel");
    expectNear(pixelAt(p, 100, 75), {255, 255, 255}, 0, "first white pixel");
  }
}

TEST_F(FrameSourceTest, PicturesOfAnotherShapeFillTheWholeFrame) {
  const std::string png = dir_.file("wide.png");
  // At 4:1 this picture is far wider than the frame. Fitted with its proportions kept it would be
  // only 200 / 4 = 50 rows high, leaving rows 0 and 149 black.
  camtest::writePng(png, 400, 100, [](int x, int) -> Rgb { return x < 200 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; });
  auto cam = open(png);
  ASSERT_TRUE(cam);
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  // No black borders: the top and bottom rows carry the picture too.
  for (int row : {0, 75, 149}) {
    // Columns 5 and 194 are far from the seam at column 100, where scaling may mix red and blue.
    expectNear(pixelAt(frame->bitmapData(), 5, row), {255, 0, 0}, 1, "left half");
    expectNear(pixelAt(frame->bitmapData(), 194, row), {0, 0, 255}, 1, "right half");
  }
}

// The caps on a pad of the first element made by `factory`.
std::string capsAt(GstElement* pipeline, const char* factory, const char* pad) {
  // The recursive iterator also visits elements inside nested bins, which a plain walk over the
  // pipeline's own children would miss.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  std::string out;
  // The walk ends at the first match, at the end of the elements, or on any other iterator result.
  // If nothing matched, the answer is an empty string, which differs from the "none" given for a
  // pad without caps.
  while (out.empty() && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f))) == factory) {
      // The pad, its caps and the caps' text are all handed over to the caller by GStreamer, so
      // each goes into an owning wrapper.
      glimvex::gst::Pad p(gst_element_get_static_pad(e, pad));
      glimvex::gst::Caps caps(p ? gst_pad_get_current_caps(p.get()) : nullptr);
      // The fallback is duplicated with g_strdup so that either text is heap memory and can be
      // freed in the same way.
      glimvex::gst::String text(caps ? gst_caps_to_string(caps.get()) : g_strdup("none"));
      out = text.get();
    }
    // This drops the reference to the element but keeps the value's type, so that the next step of
    // the iterator can fill it again.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return out;
}

TEST_F(FrameSourceTest, ScalesBeforeItConverts) {
  const std::string png = dir_.file("big.png");
  camtest::writePng(png, 400, 300, [](int x, int y) { return Rgb{static_cast<unsigned char>(x), 0,
                                                                 static_cast<unsigned char>(y)}; });
  auto cam = open(png);
  ASSERT_TRUE(cam);
  // The order is read from the caps negotiated in the running pipeline. Scaling first leaves 200 *
  // 150 = 30000 pixels to convert instead of 400 * 300 = 120000.
  GstElement* pipeline = cam->grabber()->pipeline();
  const std::string in = capsAt(pipeline, "videoscale", "sink");
  const std::string out = capsAt(pipeline, "videoscale", "src");
  EXPECT_NE(in.find("width=(int)400"), std::string::npos) << in;
  EXPECT_NE(out.find("width=(int)200"), std::string::npos) << out;
  EXPECT_NE(out.find("height=(int)150"), std::string::npos) << out;
  // The scaler's output must not be RGBA yet, while the sink's input must be. Together the two
  // checks place the conversion between them.
  EXPECT_EQ(out.find("RGBA"), std::string::npos) << "converted before scaling: " << out;
  EXPECT_NE(capsAt(pipeline, "appsink", "sink").find("format=(string)RGBA"), std::string::npos);
}

// Colour times alpha over 255, rounded to the nearest: the values are chosen
// so that truncating instead gives one less in every channel but one.
TEST_F(FrameSourceTest, TranslucentPicturesArePremultipliedWithRounding) {
  // The fill packs red in the highest byte and alpha in the lowest, the order that gdk_pixbuf_fill
  // expects.
  struct Half {
    guint32 fill;                      // RGBA
    int column;                        // a column well inside the half
    std::array<unsigned char, 4> want;  // premultiplied
  };
  const Half halves[] = {
      {0xC9C70381u, 50, {102, 101, 2, 129}},  // 201 * 129 / 255 = 101.7; 199: 100.7; 3: 1.5
      {0xFA0A8040u, 150, {63, 3, 32, 64}},    // 250 * 64 / 255 = 62.7; 10: 2.5; 128: 32.1 (the same either way)
  };
  const std::string png = dir_.file("alpha.png");
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 200, 150);
  ASSERT_TRUE(pb);
  for (int h = 0; h < 2; ++h) {
    // A sub-pixbuf shares the pixels of its parent, so filling it paints one half of `pb`.
    // Releasing it afterwards leaves the painted pixels in place.
    GdkPixbuf* half = gdk_pixbuf_new_subpixbuf(pb, 100 * h, 0, 100, 150);
    gdk_pixbuf_fill(half, halves[h].fill);
    g_object_unref(half);
  }
  ASSERT_TRUE(gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr));
  g_object_unref(pb);
  auto cam = open(png);
  ASSERT_TRUE(cam);
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  for (const Half& h : halves) {
    // A row is 800 bytes, so column 50 of row 70 is at 56000 + 200 = 56200. Row 70 is well away
    // from the edges, and the columns are far from the seam between the halves.
    const unsigned char* p = frame->bitmapData() + 800 * 70 + 4 * h.column;
    EXPECT_EQ((std::array<unsigned char, 4>{p[0], p[1], p[2], p[3]}), h.want) << "column " << h.column;
  }
}

TEST_F(FrameSourceTest, RealPhotographConvertsWithPlausibleColours) {
  const std::string photo = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "python-matplotlib-data is not installed";
  auto cam = open(photo);
  ASSERT_TRUE(cam);
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  const unsigned char* p = frame->bitmapData();
  // A face in the middle: warm skin, red above green above blue.
  const Rgb face = pixelAt(p, 100, 75);
  // The limits are loose because JPEG decoding and scaling may differ a little between library
  // releases. They still catch swapped red and blue, or a flipped picture.
  EXPECT_GT(face.r, 150);
  EXPECT_GT(face.r, face.g);
  EXPECT_GT(face.g, face.b);
  // Blue sky at the top right, a dark uniform at the bottom right.
  const Rgb sky = pixelAt(p, 199, 0);
  EXPECT_GT(sky.b, sky.r + 50);
  const Rgb uniform = pixelAt(p, 199, 149);
  EXPECT_LT(uniform.r + uniform.g + uniform.b, 120);
  double mean = 0;
  // Stepping by four and adding three bytes leaves alpha out. Counting the opaque 255s would lift
  // the mean and could hide a picture that is nearly black.
  for (int i = 0; i < CameraFrame::byteCount; i += 4) mean += (p[i] + p[i + 1] + p[i + 2]) / 3.0;
  mean /= glimvex::kFramePixels;
  EXPECT_GT(mean, 40);
  EXPECT_LT(mean, 200);
}

TEST_F(FrameSourceTest, VideoFilePlaysAndStartsOver) {
  const std::string clip = dir_.file("clip.webm");
  camtest::writeWebm(clip, 5, 20);  // a quarter of a second
  auto cam = open(clip);
  ASSERT_TRUE(cam);
  EXPECT_FALSE(cam->grabber()->isLive());
  auto first = cam->getImage();
  ASSERT_TRUE(first);
  const uint64_t start = hashOf(*first);
  camtest::LogCapture log;
  std::vector<uint64_t> seen;
  // The first picture may be seen several times before the second arrives. Only a return after
  // some other picture counts as a new loop, or the test would pass on a clip that never moved.
  bool movedOn = false, cameBack = false;
  const auto t0 = Clock::now();
  // Three seconds are room for about twelve loops of the quarter-second clip.
  while (!cameBack && secondsSince(t0) < 3) {
    auto f = cam->getImage();
    ASSERT_TRUE(f);
    ASSERT_EQ(cam->lastStatus(), glimvex::kGrabOK);
    const uint64_t h = hashOf(*f);
    if (h != start) movedOn = true;
    if (movedOn && h == start) cameBack = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(movedOn);
  EXPECT_TRUE(cameBack) << "the clip did not start over";
  // Starting over is normal play and must not be logged as a disconnection.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FrameSourceTest, SoundTrackOfAClipIsLeftAside) {
  const std::string clip = dir_.file("with-sound.webm");
  // Both branches end in the muxer named m. Six pictures at 20 per second last 0.3 s, so the 0.6 s
  // of polling below reaches well past the first end.
  camtest::runPipeline("webmmux name=m ! filesink location=\"" + clip +
                       "\" videotestsrc num-buffers=6 ! video/x-raw,width=160,height=120,framerate=20/1 ! "
                       "vp8enc deadline=1 ! m. audiotestsrc num-buffers=10 ! audioconvert ! vorbisenc ! m.");
  auto cam = open(clip);
  ASSERT_TRUE(cam);
  // Past the clip's end and into the next loop, without a failing poll.
  EXPECT_FALSE(pollUntil(*cam, [&] { return cam->lastStatus() != glimvex::kGrabOK; }, 0.6));
  auto frame = cam->getImage();
  ASSERT_TRUE(frame);
  EXPECT_GT(pixelAt(frame->bitmapData(), 20, 10).r, 200);  // the white bar
}

// The pictures a paced run sees at the given clock times.
std::vector<uint64_t> pacedRun(const std::string& source, const std::vector<double>& times) {
  // The clock lambda refers to this variable, so it is declared before the camera and outlives it.
  // It starts at the first time in the list, in case the clock is already read during the open.
  double now = times.front();
  glimvex::CameraOptions o;
  o.source = source;
  o.pacedClock = [&now] { return now; };
  auto cam = glimvex::test::openCamera(o);
  EXPECT_TRUE(cam) << glimvex::test::lastOpenError();
  std::vector<uint64_t> out;
  // The failed open has been recorded above. Returning an empty list lets the callers' size checks
  // stop them before they index into it.
  if (!cam) return out;
  EXPECT_TRUE(cam->grabber()->isPaced());
  for (double t : times) {
    // The clock is moved before the picture is asked for, so the picture belongs to `t` and not to
    // the time before it.
    now = t;
    auto f = cam->getImage();
    EXPECT_TRUE(f);
    EXPECT_EQ(cam->lastStatus(), glimvex::kGrabOK);
    if (f) out.push_back(hashOf(*f));
  }
  cam->stop();
  return out;
}

TEST_F(FrameSourceTest, PacedVideoGivesTheSameFramesEveryRunAndAcrossLoops) {
  const std::string clip = dir_.file("paced.webm");
  camtest::writeWebm(clip, 10, 10);  // frames at 0.0, 0.1, ... 0.9; the loop is one second
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) times.push_back(0.05 + i * 0.05);  // 1.5 loops, two polls per frame
  const auto first = pacedRun(clip, times);
  const auto second = pacedRun(clip, times);
  // A missing picture is skipped in pacedRun and would shift all later ones, so the count must be
  // right before any index is compared with a time.
  ASSERT_EQ(first.size(), times.size());
  EXPECT_EQ(first, second);
  // Two polls inside one frame's time see one picture; the next frame differs.
  EXPECT_EQ(first[1], first[2]);  // 0.10 and 0.15: frame 1
  EXPECT_NE(first[0], first[1]);  // 0.05: frame 0
  // One loop later (t + 1.0) the same picture again.
  for (int i = 0; i + 20 < static_cast<int>(times.size()); ++i) EXPECT_EQ(first[i], first[i + 20]) << i;
  std::set<uint64_t> distinct(first.begin(), first.end());
  // Just ten different pictures in 1.5 loops means that each frame of the clip was seen, and that
  // the second pass added no variants.
  EXPECT_EQ(distinct.size(), 10u);
}

TEST_F(FrameSourceTest, PacedTestPatternIsRepeatableAndMoves) {
  // The repeated 1.0 checks that a clock standing still gives the same picture, and 2.25 adds a
  // larger jump to the comparison of the two runs.
  const std::vector<double> times = {0.0, 0.5, 1.0, 1.0, 2.25};
  const auto a = pacedRun("test", times);
  const auto b = pacedRun("test", times);
  ASSERT_EQ(a.size(), times.size());
  EXPECT_EQ(a, b);
  EXPECT_NE(a[0], a[1]);
  EXPECT_EQ(a[2], a[3]);
}

TEST_F(FrameSourceTest, FailingSourcesYieldNothingQuickly) {
  const std::string garbage = dir_.file("garbage.webm");
  {
    std::ofstream out(garbage, std::ios::binary);
    // The bytes come from a formula (0, 138, 25, ...) and not from a random generator, so every
    // run tries the same file.
    for (int i = 0; i < 20000; ++i) out.put(static_cast<char>((i * 7919) % 251));
  }
  // An ASF header: no plug-in for it ships with the packages this program uses.
  const std::string asf = dir_.file("clip.wmv");
  {
    const unsigned char guid[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    std::ofstream out(asf, std::ios::binary);
    out.write(reinterpret_cast<const char*>(guid), sizeof guid);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(i & 0x7f));
  }
  const std::string audio = dir_.file("tone.ogg");
  camtest::runPipeline("audiotestsrc num-buffers=20 ! audioconvert ! vorbisenc ! oggmux ! filesink location=\"" +
                       audio + "\"");
  const std::string noAccess = dir_.file("locked.png");
  camtest::writePng(noAccess, 4, 4, [](int, int) { return Rgb{1, 2, 3}; });
  // With no permission bits set, opening fails for ordinary users. Root may read it all the same,
  // which is why the case is added only for others.
  chmod(noAccess.c_str(), 0);
  const bool root = geteuid() == 0;

  // `says`: the reason given to the user, where it is this program's own text.
  struct Case {
    // An empty `says` marks a reason whose wording is not fixed here. For those cases it is enough
    // that some reason is given.
    std::string what, source, says;
  };
  std::vector<Case> cases = {
      {"no such device", "/dev/video99", "no such device: /dev/video99"},
      {"a device that is no camera", "/dev/null", ""},
      {"missing file", dir_.file("missing.webm"), "no such file: " + dir_.file("missing.webm")},
      {"missing file URI", "file://" + dir_.file("missing.png"), "no such file: " + dir_.file("missing.png")},
      {"undecodable file", garbage, ""},
      {"missing plug-in", asf, ""},
      {"no video in it", audio, "the source holds no video"},
      {"a folder", dir_.path(), dir_.path() + " is not a regular file"},
      {"unknown URI scheme", "nosuchscheme://camera/1",
       "no installed GStreamer plug-in reads nosuchscheme:// addresses"},
      {"malformed URI", "://", "not a valid URI: ://"},
      {"refused network camera", "rtsp://127.0.0.1:1/stream", ""},
      {"unknown test pattern", "test:nosuchpattern", "unknown test pattern \"nosuchpattern\""},
  };
  if (!root) cases.push_back({"unreadable file", noAccess, "cannot read " + noAccess});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = Clock::now();
    auto cam = glimvex::test::openCamera(options(c.source));
    EXPECT_FALSE(cam);
    // Two seconds is less than the three-second open timeout, so the source must be recognised as
    // failed and not merely waited out.
    EXPECT_LT(secondsSince(t0), 2.0);
    EXPECT_FALSE(glimvex::test::lastOpenError().empty());
    if (!c.says.empty()) {
      EXPECT_EQ(glimvex::test::lastOpenError(), c.says);
    }
  }
}

TEST_F(FrameSourceTest, NoCameraFailsAtOnce) {
  // Names are matched only at their start. A machine with such a device might open it
  // successfully, so the test cannot say anything there and is skipped.
  for (const auto& e : std::filesystem::directory_iterator("/dev"))
    if (e.path().filename().string().rfind("video", 0) == 0) GTEST_SKIP() << "this machine has a camera";
  for (const char* source : {"", "default"}) {
    const auto t0 = Clock::now();
    EXPECT_FALSE(glimvex::test::openCamera(options(source)));
    EXPECT_LT(secondsSince(t0), 2.0);
  }
}

TEST_F(FrameSourceTest, SourceWithoutPicturesGivesUpAfterTheWatchdog) {
  camtest::LoopbackStream silent;  // connected, never sends a byte
  glimvex::CameraOptions o = options(silent.uri());
  // The timeout is shortened because this test really has to wait it out.
  o.openTimeoutSeconds = 0.5;
  const auto t0 = Clock::now();
  EXPECT_FALSE(glimvex::test::openCamera(o));
  const double took = secondsSince(t0);
  // The lower bound shows that the source was given its time, with a little slack for timer
  // differences. The upper one leaves two seconds for setting up and taking down.
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 2.5);
  EXPECT_EQ(glimvex::test::lastOpenError(), "the source delivered no picture");
}

TEST_F(FrameSourceTest, DeviceFailureLogsOnceKeepsThePictureAndLogsAgainAfterANewStart) {
  const std::string clip = dir_.file("stream.webm");
  camtest::writeWebm(clip, 30, 30);
  const auto bytes = camtest::readFile(clip);
  camtest::LogCapture log;
  // The log capture spans both rounds while stream and camera are new in each, so the expected
  // count of lines equals the round's number.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    camtest::LoopbackStream stream;
    // Only half the clip is sent, so the reset strikes in the middle of the stream and must be
    // reported as a device error, not as its end.
    stream.send(bytes, 0, bytes.size() / 2);
    auto cam = glimvex::test::openCamera(options(stream.uri()));
    ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
    ASSERT_TRUE(cam->cameraOK());
    stream.reset();
    ASSERT_TRUE(pollUntil(*cam, [&] { return cam->lastStatus() != glimvex::kGrabOK; }, 3));
    EXPECT_EQ(cam->lastStatus(), glimvex::kGrabDeviceError) << cam->grabber()->lastError();
    EXPECT_FALSE(cam->cameraOK());
    // A firstT of 0 means that the failure has been logged and further ones stay quiet. Stopping
    // sets it back to 1, which lets the next start log again.
    EXPECT_EQ(cam->firstT, 0);
    // Later failing polls stay quiet, and frames keep the last picture.
    auto a = cam->getImage();
    auto b = cam->getImage();
    ASSERT_TRUE(a && b);
    const auto kept = camtest::bytesOf(*a);
    EXPECT_EQ(kept, camtest::bytesOf(*b));
    // Two equal blank frames would pass the comparison above, so this makes sure that the kept
    // bytes are not all zero.
    EXPECT_NE(std::count(kept.begin(), kept.end(), 0), CameraFrame::byteCount);
    EXPECT_EQ(log.count(disconnectedLine(glimvex::kGrabDeviceError)), start);
    cam->stop();
    EXPECT_EQ(cam->firstT, 1);
  }
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(FrameSourceTest, AStreamThatEndsForGoodReportsItsEnd) {
  const std::string clip = dir_.file("short.webm");
  camtest::writeWebm(clip, 6, 30);
  const auto bytes = camtest::readFile(clip);
  camtest::LoopbackStream stream;
  stream.send(bytes, 0, bytes.size());
  stream.finish();  // a pipe or socket cannot be rewound to loop
  auto cam = glimvex::test::openCamera(options(stream.uri()));
  ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
  camtest::LogCapture log;
  ASSERT_TRUE(pollUntil(*cam, [&] { return cam->lastStatus() != glimvex::kGrabOK; }, 3));
  EXPECT_EQ(cam->lastStatus(), glimvex::kGrabEndOfStream);
  auto last = cam->getImage();
  ASSERT_TRUE(last);
  EXPECT_EQ(cam->lastStatus(), glimvex::kGrabEndOfStream);
  // The extra getImage above met the ended stream again, yet the log still holds this one line and
  // nothing else.
  EXPECT_EQ(log.lines(), std::vector<std::string>{disconnectedLine(glimvex::kGrabEndOfStream)});
}

TEST_F(FrameSourceTest, StallIsReportedOnceAndAGoodPollRearmsTheLog) {
  const std::string clip = dir_.file("slow.webm");
  camtest::writeWebm(clip, 12, 30);
  const auto bytes = camtest::readFile(clip);
  camtest::LoopbackStream stream;
  stream.send(bytes, 0, bytes.size() / 2);
  // Stalls are measured on this clock, which moves only when told to, so a slow machine cannot
  // cause one by accident. The camera keeps its address, so it is declared first and destroyed
  // last.
  glimvex::ManualClock watchdog;
  glimvex::CameraOptions o = options(stream.uri());
  o.stallSeconds = 0.3;
  o.watchdogClock = &watchdog;
  auto cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam) << glimvex::test::lastOpenError();
  camtest::LogCapture log;
  const std::string stalled = disconnectedLine(glimvex::kGrabStalled);

  // The first half's pictures, with the watchdog's clock standing still: no stall.
  ASSERT_TRUE(glimvex::test::drainPictures(*cam));
  EXPECT_EQ(log.count(stalled), 0);
  ASSERT_TRUE(glimvex::test::pollUntilStalled(*cam, watchdog));
  for (int i = 0; i < 10; ++i) {  // more failing polls stay quiet
    cam->taskGrabber();
    EXPECT_EQ(cam->lastStatus(), glimvex::kGrabStalled);
  }
  EXPECT_EQ(log.count(stalled), 1);

  stream.send(bytes, bytes.size() / 2, bytes.size());  // the pictures come back
  ASSERT_TRUE(pollUntil(*cam, [&] { return cam->lastStatus() == glimvex::kGrabOK; }, 10));
  // The good poll has set the flag back, so the next stall is a new event and gets its own line.
  EXPECT_EQ(cam->firstT, 1);
  EXPECT_TRUE(cam->cameraOK());

  // The second half is drained before the next stall is provoked, as a picture still arriving
  // would make a poll succeed.
  ASSERT_TRUE(glimvex::test::drainPictures(*cam));
  ASSERT_TRUE(glimvex::test::pollUntilStalled(*cam, watchdog));
  EXPECT_EQ(log.count(stalled), 2);
  EXPECT_EQ(log.lines().size(), 2u);
}

// `pipeline` (which the test holds a reference to) is stopped at once and,
// once the test drops its reference, finalized. Streaming threads and queued
// bus messages may hold a reference for a moment after the stop, so the
// finalization is awaited, within a bound, rather than the count read at once.
void onFinalized(gpointer flag, GObject*) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// Takes over the reference that the caller added before the stop; the caller must not use the
// pointer afterwards.
void expectTakenDown(GstElement* pipeline) {
  GstState state = GST_STATE_VOID_PENDING;
  // With a timeout of 0 this does not wait for a state change, so the stop must already have
  // brought the pipeline to NULL.
  gst_element_get_state(pipeline, &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
  // Static: the flag is set on whichever thread drops the last reference,
  // through GStreamer's own hand-over, so it is never written here but
  // atomically (a stack variable's first write would race with that thread
  // as far as the thread sanitizer can tell).
  static std::atomic<bool> finalized;
  finalized.store(false);
  // The callback has to be registered while the test still holds its reference. After the unref
  // the object may be gone at once.
  g_object_weak_ref(G_OBJECT(pipeline), onFinalized, &finalized);
  gst_object_unref(pipeline);
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!finalized && g_get_monotonic_time() < deadline) {
    // Handlers waiting on the default main context are run here, since no main loop is turning
    // during the test. FALSE keeps the call from blocking beyond the deadline.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  EXPECT_TRUE(finalized) << "the pipeline is still referenced 5 s after its stop";
  // After a timeout the callback is withdrawn. Otherwise a late finalization could set the shared
  // flag during a later call and make that one pass wrongly.
  if (!finalized) g_object_weak_unref(G_OBJECT(pipeline), onFinalized, &finalized);
}

TEST_F(FrameSourceTest, StopThenDestroyClosesEverythingOnce) {
  auto cam = open("test:smpte");
  ASSERT_TRUE(cam);
  ASSERT_NE(cam->base(), nullptr);
  ASSERT_NE(cam->pointer(), nullptr);
  EXPECT_EQ(cam->base(), cam->pointer()->pixels.data());
  auto kept = cam->getImage();  // a frame outlives its source
  ASSERT_TRUE(kept);
  GstElement* pipeline = cam->grabber()->pipeline();
  // The extra reference keeps the pointer valid after the camera has let go of the pipeline.
  gst_object_ref(pipeline);
  // Set by hand as if a failure had been logged, so that the reset to 1 by stop can be seen.
  cam->firstT = 0;
  cam->stop();
  expectTakenDown(pipeline);
  EXPECT_FALSE(cam->cameraOK());
  EXPECT_EQ(cam->firstT, 1);
  EXPECT_EQ(cam->base(), nullptr);
  EXPECT_EQ(cam->pointer(), nullptr);
  EXPECT_EQ(cam->grabber(), nullptr);
  EXPECT_FALSE(cam->getImage());
  cam->taskGrabber();  // nothing left to poll: no log, no crash
  // A second stop must do no harm, and neither must the destruction that follows.
  cam->stop();
  EXPECT_EQ(pixelAt(kept->bitmapData(), 0, 0).r, 255);
  cam.reset();
}

TEST_F(FrameSourceTest, DestroyingARunningSourceTakesItsPipelineDown) {
  auto cam = open("test");
  ASSERT_TRUE(cam);
  GstElement* pipeline = cam->grabber()->pipeline();
  gst_object_ref(pipeline);
  // The camera is destroyed without a stop, so its destructor has to take the pipeline down by
  // itself.
  cam.reset();
  expectTakenDown(pipeline);
}

TEST_F(FrameSourceTest, ImageWithSizeScalesTheCurrentPicture) {
  auto cam = open("test:smpte");
  ASSERT_TRUE(cam);
  auto image = cam->getImageWithSize(100.4f, 75.0f);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 100);
  EXPECT_EQ(image->height, 75);
  EXPECT_EQ(image->bytesPerRow(), 400);
  const unsigned char* left = image->pixels.get() + 4 * 3;
  EXPECT_GT(left[0], 240);  // the white bar
  // At 100 pixels across a bar is 14.3 wide, and the red one covers 71.4 to 85.7. Column 80 is
  // well inside it.
  const unsigned char* red = image->pixels.get() + 4 * 80;
  EXPECT_GT(red[0], 240);
  EXPECT_LT(red[1], 15);
  // Sizes that are zero, negative, not finite or too large must give no image at all. Such values
  // must be refused before they turn into a pixel count.
  for (auto [w, h] : {std::pair{0.f, 10.f}, {10.f, -1.f}, {NAN, 10.f}, {10.f, INFINITY}, {5000.f, 10.f}})
    EXPECT_FALSE(cam->getImageWithSize(w, h)) << w << "x" << h;
  cam->stop();
  EXPECT_FALSE(cam->getImageWithSize(10, 10));
}

}  // namespace
