// The real glimvex program, headless: pictures, videos and dumps it writes.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <set>
#include <sstream>

#include "device_nodes.h"
#include "support.h"

using hosttest::Picture;

using hosttest::runGlimvex;

// posix_spawnp takes its environment explicitly; FifoReader passes this one, so cat inherits the
// test's own environment and not the arranged one the glimvex runs get.
extern char** environ;

namespace {

// gtest builds a new fixture object for each test, so each one starts with a temporary folder of
// its own. The members are public because expectBlackUntilThe16th, a free function, calls
// glimvex() from outside the class.
class HostHeadless : public testing::Test {
 protected:
 public:
  // Waits for the program to end and hands back its exit status, standard output and standard
  // error. The module's informational lines are on in this environment, which is why a test can
  // take a missing "initing GlimvexView" as proof that nothing was started.
  hosttest::Run glimvex(std::vector<std::string> args) {
    return runGlimvex(args, hosttest::environmentFor(dir, /*keepDisplay=*/false));
  }
  // Builds the path only; nothing is created. A test that needs a file, folder or FIFO at that
  // path makes it itself.
  std::string at(const std::string& name) const { return dir.file(name); }
  // Without the module's informational lines: only what the program tells.
  std::vector<std::string> quiet() const {
    // Tests that expect an empty standard error need this environment. Those that wait for a log
    // line such as "Pixels per Bug" need the plain one instead.
    return hosttest::environmentFor(dir, /*keepDisplay=*/false, {{"G_MESSAGES_DEBUG", ""}});
  }
  hosttest::TempDir dir;
};

// Distinct bug positions among the ids [from, to) of a dump.
size_t distinctPositions(const std::string& dump, int from, int to) {
  std::istringstream in(dump);
  std::string line;
  // The header row is dropped first, so that the loop's id 0 is the first bug's row.
  std::getline(in, line);
  std::set<std::string> seen;
  // The id is compared before a line is read, so row `to` is left alone. A dump with fewer rows
  // just ends the loop.
  for (int id = 0; id < to && std::getline(in, line); ++id) {
    if (id < from) continue;
    // number, p.x and p.y are the second to fourth columns
    const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1),
                 d = line.find('\t', c + 1);
    // From the tab before p.x up to the tab after p.y, as text. In "16\t5\t0.25\t0.75\t" the tabs
    // are at 2, 4, 9 and 14, so substr(4, 10) gives "\t0.25\t0.75". Two bugs count as one position
    // when both numbers are printed alike.
    seen.insert(line.substr(b, d - b));
  }
  return seen.size();
}

// The 15 frames after the GL set-up are black; the swarm takes its first
// step on the 16th frame and shows soon after.
void expectBlackUntilThe16th(const std::string& camera, HostHeadless& t, hosttest::TempDir& dir) {
  // The dump shows the swarm as it is at the end of a run, so the states after 15 and after 16
  // frames need a run each. All the runs share seed 3 and the size, which makes them the same
  // swarm seen at different ends.
  auto run = [&](const char* frames, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--headless", "--camera", camera, "--size", "160x120", "--frames", frames,
                                     "--seed", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    hosttest::Run r = t.glimvex(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
  };
  // The counter in the name makes one file per frame, f-01.png to f-45.png, so the black frames
  // and a late one come from a single run.
  auto run45 = t.glimvex({"--headless", "--camera", camera, "--size", "160x120", "--frames", "45", "--seed", "3",
                          "--output", dir.file("f-%02d.png")});
  // ASSERT only leaves the function it stands in, and that function must return void. The tests
  // calling this helper therefore do nothing after the call.
  ASSERT_EQ(run45.exitStatus, 0) << run45.err;
  // The GL view finds a pixel format on the offscreen surface.
  EXPECT_EQ(run45.err.find("No OpenGL pixel format"), std::string::npos) << run45.err;
  run("15", {"--dump-swarm", dir.file("15.tsv")});
  run("16", {"--dump-swarm", dir.file("16.tsv")});
  // The size is checked before the light: a picture that could not be loaded has no lit pixels
  // either and would otherwise pass as black.
  for (int i = 1; i <= 15; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f-%02d.png", i);
    Picture p = hosttest::loadPicture(dir.file(name));
    ASSERT_EQ(p.width, 160) << name;
    ASSERT_EQ(p.height, 120) << name;
    EXPECT_EQ(p.litPixels(), 0) << name << " should be black";
  }
  // Without a frame that does show something, a run that stays black for ever would pass the loop
  // above.
  EXPECT_GT(hosttest::loadPicture(dir.file("f-45.png")).litPixels(), 100) << "frame 45 should show the swarm";
  // Preset 2 (no stored settings): bugs 0..14999 move, the rest stay put.
  const std::string after15 = hosttest::readFile(dir.file("15.tsv")), after16 = hosttest::readFile(dir.file("16.tsv"));
  // All 40000 bugs start on the same spot, so one distinct position means that none has moved.
  EXPECT_EQ(distinctPositions(after15, 0, 40000), 1u) << "no bug moved in 15 frames";
  // The bugs scatter from their common spot, so the number of distinct positions tells whether
  // they stepped. 100 among 15000 is a low bar that leaves room for bugs printed at equal
  // coordinates.
  EXPECT_GT(distinctPositions(after16, 0, 15000), 100u) << "the active bugs stepped on the 16th frame";
  // The 25000 bugs beyond the preset's active ones still share the starting spot after the step.
  EXPECT_EQ(distinctPositions(after16, 15000, 40000), 1u);
}

TEST_F(HostHeadless, TestPatternIsBlackUntilThe16thFrame) { expectBlackUntilThe16th("test", *this, dir); }

// The same checks with a still picture file as the source in place of the built-in pattern, so the
// 15 black frames do not depend on the kind of source.
TEST_F(HostHeadless, PhotographIsBlackUntilThe16thFrame) {
  // The photograph belongs to an installed package. Checked first, so that a machine without it
  // gets the package's name and not a failed run.
  ASSERT_TRUE(hosttest::fileExists(hosttest::photograph())) << "python-matplotlib-data is missing";
  expectBlackUntilThe16th(hosttest::photograph(), *this, dir);
}

TEST_F(HostHeadless, TheSwarmTakesThePicturesColours) {
  // After a while the bugs carry the photograph's colours, not just grey.
  hosttest::Run r = glimvex({"--headless", "--camera", hosttest::photograph(), "--size", "200x150", "--frames", "120",
                   "--seed", "1", "--output", at("photo.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  Picture p = hosttest::loadPicture(at("photo.png"));
  ASSERT_FALSE(p.empty());
  long coloured = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* c = p.at(x, y);
      // The spread between the strongest and the weakest channel is 0 for any grey. A pixel of
      // 180, 120, 60 has a spread of 120 and counts as coloured; one of 90, 90, 100 has 10 and
      // does not.
      const int hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
      coloured += hi - lo > 40;
    }
  EXPECT_GT(coloured, 200);
  // At 200x150 this asks for more than 3000 lit pixels, so a few coloured specks on a black frame
  // are not enough.
  EXPECT_GT(p.litPixels(), p.width * p.height / 10);
}

// Blending leaves the framebuffer's alpha below 255 wherever a translucent bug
// was drawn; a picture of the screen is opaque everywhere all the same.
TEST_F(HostHeadless, PicturesAreOpaqueEverywhere) {
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "160x120", "--frames", "40", "--seed", "5",
                             "--output", at("shot.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  Picture p = hosttest::loadPicture(at("shot.png"));
  ASSERT_EQ(p.width, 160);
  ASSERT_EQ(p.height, 120);
  // A picture without the swarm would be opaque without any blending having taken place, so the
  // alpha count below means something only when bugs were drawn.
  EXPECT_GT(p.litPixels(), 500) << "the swarm shows";
  long translucent = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) translucent += p.at(x, y)[3] != 255;
  EXPECT_EQ(translucent, 0) << "of " << p.width * p.height << " pixels";
}

// The PNG files are compared byte for byte, so the encoder's output has to repeat as well as the
// pixels.
TEST_F(HostHeadless, TheSameSeedGivesTheSamePicturesAnotherSeedOthers) {
  auto shot = [&](const char* seed, const char* name) {
    hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "160x120", "--frames", "40", "--seed", seed,
                     "--output", at(name)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return hosttest::readFile(at(name));
  };
  const std::string a = shot("7", "a.png"), b = shot("7", "b.png"), c = shot("8", "c.png");
  // Guards the comparison below: two runs that wrote nothing would also give equal contents.
  ASSERT_GT(a.size(), 100u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

// The preview run must give the same bytes as the plain one. The square sprite is the
// counter-check: it shows that the comparison notices a change in how the bugs are drawn.
TEST_F(HostHeadless, PreviewAndFullSizeInstancesBehaveAlike) {
  auto shot = [&](std::vector<std::string> extra, const char* name) {
    std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "160x120", "--frames", "50",
                                     "--seed", "4", "--output", at(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(glimvex(args).exitStatus, 0);
    return hosttest::readFile(at(name));
  };
  const std::string plain = shot({}, "plain.png");
  ASSERT_GT(plain.size(), 100u);
  EXPECT_EQ(shot({"--preview"}, "preview.png"), plain);
  EXPECT_NE(shot({"--sprite", "square"}, "square.png"), plain);
}

// Two runs with the same seed differ in --fps alone, so each differing pixel comes from the
// overlay. The seed must stay the same in both, or the swarm itself would differ all over the
// picture.
TEST_F(HostHeadless, FrameRatesShowInTheBottomLeftCorner) {
  auto shot = [&](bool fps, const char* name) {
    std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "320x240", "--frames", "60",
                                     "--seed", "4", "--output", at(name)};
    if (fps) args.push_back("--fps");
    EXPECT_EQ(glimvex(args).exitStatus, 0);
    return hosttest::loadPicture(at(name));
  };
  const Picture plain = shot(false, "plain.png"), withFps = shot(true, "fps.png");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(withFps.empty());
  long inCorner = 0, elsewhere = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Only red, green and blue are compared. The next line sorts the pixel: columns 0 to 139 in
      // rows 196 to 239 are the corner, and row 0 is the top of the picture.
      const bool differs = std::memcmp(plain.at(x, y), withFps.at(x, y), 3) != 0;
      (x < 140 && y > 240 - 45 ? inCorner : elsewhere) += differs;
    }
  EXPECT_GT(inCorner, 200);
  // Exactly 0, as drawing the rates must not disturb the swarm: neither its random numbers nor the
  // GL state the bugs are drawn with.
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(HostHeadless, RecordsAWebMWithEveryFrame) {
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "96x72", "--frames", "30", "--record",
                   at("swarm.webm"), "--output", at("last.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  gst_init(nullptr, nullptr);
  GError* err = nullptr;
  // decodebin picks the demuxer and decoder from the file's content. With sync=false the sink
  // hands frames out as soon as they are decoded and does not wait for their presentation times.
  GstElement* pipe = gst_parse_launch(
      "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false", &err);
  ASSERT_TRUE(pipe) << (err ? err->message : "");
  // gst_bin_get_by_name returns a reference of the caller's own, so src is released here and sink
  // after the loop, apart from the pipeline.
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  g_object_set(src, "location", at("swarm.webm").c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  int frames = 0, width = 0;
  GstClockTime lastPts = 0;
  // Each pull blocks until a frame is there and gives null at the end of the stream, which ends
  // the loop. Every sample is owned by the caller and released in the loop.
  while (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(s), 0), "width", &width);
    lastPts = GST_BUFFER_PTS(gst_sample_get_buffer(s));
    ++frames;
    gst_sample_unref(s);
  }
  // A pipeline has to be brought back to the NULL state before its last reference goes, so that
  // its threads and buffers are released.
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(width, 96);
  // The first frame has time 0, so the 30th starts at 29/40 s, which is 725000000 ns. A dropped or
  // doubled frame time would shift it even if the count were right.
  EXPECT_EQ(lastPts, 29 * GST_SECOND / 40);  // 40 frames a second
  EXPECT_TRUE(hosttest::fileExists(at("last.png")));
}

// One header row and then one row for each bug, including those the level in use leaves unmoved.
TEST_F(HostHeadless, DumpsTheWholeSwarm) {
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "96x72", "--frames", "20", "--dump-swarm",
                   at("swarm.tsv")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::istringstream in(hosttest::readFile(at("swarm.tsv")));
  std::string line;
  int rows = 0;
  // Reads the header on its own, so that the count below is of bugs only.
  std::getline(in, line);
  EXPECT_EQ(line.rfind("frames\tnumber\t", 0), 0u) << line;
  while (std::getline(in, line)) ++rows;
  EXPECT_EQ(rows, 40000);
}

// Column `name` of bug `id`'s row in a dump.
std::string dumpField(const std::string& dump, int id, const std::string& name) {
  // `name` must be one of the header's columns and `id` below the number of rows. For id 10 and
  // "p.x" the header gives column 2, so the loops below read 11 rows and then 3 cells, and the
  // last one read is the answer.
  std::istringstream in(dump);
  std::string header, line, cell;
  std::getline(in, header);
  int column = 0;
  std::istringstream h(header);
  while (std::getline(h, cell, '\t') && cell != name) ++column;
  // Reads id + 1 rows into the same string; the one left in it is the bug's.
  for (int i = 0; i <= id; ++i) std::getline(in, line);
  std::istringstream row(line);
  for (int i = 0; i <= column; ++i) std::getline(row, cell, '\t');
  return cell;
}

// The level is told from the dump by comparing p.x of two bugs: equal means that both still sit on
// the common starting spot, different means that at least one has moved. 20 frames are enough, as
// the first step comes on the 16th.
TEST_F(HostHeadless, DetailAndSpriteAreForThisRunOnly) {
  auto dumpWith = [&](std::vector<std::string> extra, const char* name) {
    std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "96x72", "--frames", "20",
                                     "--seed", "2", "--dump-swarm", at(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    hosttest::Run r = glimvex(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return hosttest::readFile(at(name));
  };
  const std::string few = dumpWith({"--detail", "0", "--sprite", "square"}, "few.tsv");
  const std::string many = dumpWith({"--detail", "4"}, "many.tsv");
  // Level 0 moves only the first 3000 bugs; level 4 moves all of them.
  EXPECT_EQ(dumpField(few, 39999, "p.x"), dumpField(few, 20000, "p.x"));
  // At level 4 both bugs are active, and with seed 2 they have gone different ways.
  EXPECT_NE(dumpField(many, 39999, "p.x"), dumpField(many, 20000, "p.x"));
  // Shows that level 0 did run a step: bug 10 is among the first 3000, bug 20000 is not. Without
  // this, the equality above would also hold for a swarm that never moved.
  EXPECT_NE(dumpField(few, 10, "p.x"), dumpField(few, 20000, "p.x"));
  // Nothing was stored.
  EXPECT_FALSE(hosttest::fileExists(dir.file("config/glimvex/org.glimvex.GlimvexSaver.conf")));
}

// A level on the command line is applied before the swarm is made: its bugs
// have that level's size, and the run does not say that it falls back to
// level 2. Without a level and without stored settings it does.
TEST_F(HostHeadless, ALevelGivenMakesTheBugsWithItsSize) {
  // An informational line of the module, which glimvex() leaves on. Looking for it shows whether
  // the level was known before the module went to its settings.
  const std::string noSettings = "No settings found. Using preset config:2";
  struct Case {
    std::vector<std::string> extra;
    float size;
    bool saysNoSettings;
  };
  // Each case pairs a level with the factor its bugs must have. The last gives no level, so preset
  // 2 with 0.75 applies and the module says so.
  for (const Case& c : {Case{{"--detail", "0"}, 1.4f, false}, Case{{"--detail", "4"}, 0.4f, false},
                        Case{{}, 0.75f, true}}) {
    SCOPED_TRACE(c.extra.empty() ? "no level" : c.extra[1]);
    // Two frames are fewer than the swarm needs for its first step; the size is given to the bugs
    // when they are made, so the dump has it already.
    std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "96x72", "--frames", "2",
                                     "--seed", "2", "--dump-swarm", at("sizes.tsv")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    hosttest::Run r = glimvex(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err.find(noSettings) != std::string::npos, c.saysNoSettings) << r.err;
    const std::string dump = hosttest::readFile(at("sizes.tsv"));
    // The first bug, the last one that level 0 moves, and the last of all: bugs that are not
    // active at a level must have its size too.
    for (int id : {0, 2999, 39999}) {
      // The size is the bug's own modification times the level's factor, compared exactly. The
      // factor stays a float until it is widened: 1.4f is about 1.39999998 as a double, and a
      // plain 1.4 would not give the same product.
      EXPECT_EQ(std::stod(dumpField(dump, id, "size")),
                std::stod(dumpField(dump, id, "sizeModification")) * static_cast<double>(c.size))
          << "bug " << id;
    }
  }
}

// What a user sees on standard error: problems, one timestamped line each;
// what the module is doing only when asked for (--verbose, G_MESSAGES_DEBUG).
// Without a display the settings window is not loaded, which is no failure.
TEST_F(HostHeadless, TheModulesInformationalLinesShowOnlyWhenAskedFor) {
  // Made beforehand, because the stream that writes the broken settings file in the loop creates a
  // file but no folders.
  std::filesystem::create_directories(at("config/glimvex"));
  const std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "64x48", "--frames", "2",
                                         "--output", at("log.png")};
  const char* informational[] = {"initing GlimvexView...", "Pixels per Bug : ", "No settings found. Using preset config:2"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    bool shown;
  };
  // Both ways of asking for the lines are tried, each with the other one off. The default case
  // sets the variable to empty, since the test environment has it on otherwise.
  for (const Case& c : {Case{"default", {{"G_MESSAGES_DEBUG", ""}}, {}, false},
                        Case{"--verbose", {{"G_MESSAGES_DEBUG", ""}}, {"--verbose"}, true},
                        Case{"G_MESSAGES_DEBUG", {{"G_MESSAGES_DEBUG", "glimvex"}}, {}, true}}) {
    SCOPED_TRACE(c.name);
    // A broken settings file: a problem the user must hear of.
    std::ofstream(at("config/glimvex/org.glimvex.GlimvexSaver.conf")) << "[Settings\nconfig=";
    std::vector<std::string> all = args;
    all.insert(all.end(), c.extra.begin(), c.extra.end());
    hosttest::Run r = runGlimvex(all, hosttest::environmentFor(dir, /*keepDisplay=*/false, c.env));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    for (const char* line : informational)
      EXPECT_EQ(r.err.find(line) != std::string::npos, c.shown) << line << "\n" << r.err;
    // The note about the settings window comes and goes with the informational lines; the wording
    // for a failed load must not appear in any of the cases.
    EXPECT_EQ(r.err.find("Configure sheet: not loaded") != std::string::npos, c.shown) << r.err;
    EXPECT_EQ(r.err.find("Failed to load configure sheet."), std::string::npos) << r.err;
    // The groups are date, time with milliseconds, program name and process id, then the message.
    // It must begin at the start of a line and stay within it, which [^\n] takes care of.
    const std::regex problem("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} glimvex\\[\\d+\\] Ignoring settings file [^\n]+\n");
    EXPECT_TRUE(std::regex_search(r.err, problem)) << r.err;
    // With the informational lines off the problem is all there is, so one newline in the whole
    // output is the count to expect. This also catches stray lines from libraries.
    if (!c.shown) {
      // Nothing but that one problem and what the run wrote.
      size_t lines = 0;
      for (char ch : r.err) lines += ch == '\n';
      EXPECT_EQ(lines, 1u) << r.err;
    }
  }
}

// The picture that comes out is compared with the resource file in the source tree, scaled by the
// test itself to the frame's size.
TEST_F(HostHeadless, NoCameraGivesTheNoCameraPicture) {
  // --auto picks its source itself and falls back; without a display it renders headless.
  hosttest::Run r = glimvex({"--auto", "--camera", at("no-such-camera.png"), "--size", "240x180", "--frames", "3",
                   "--output", at("nocam.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("No Camera! we init noCamView"), std::string::npos) << r.err;
  Picture shot = hosttest::loadPicture(at("nocam.png"));
  Picture expected = hosttest::loadPicture(hosttest::sourceDir() + "/resources/noCam.png");
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(shot.width, 240);
  // Stretched over the whole frame, as drawn by GL: close to a plain scaling.
  EXPECT_LT(hosttest::meanDifference(shot, expected.scaled(240, 180)), 12.0);
  // More than 21600 of the 43200 pixels must be lit, which a mostly black frame cannot reach.
  EXPECT_GT(shot.litPixels(), 240 * 180 / 2);
}

TEST_F(HostHeadless, EveryFrameOrOnlyTheLast) {
  // A counter in the name asks for one file per frame, numbered from 1. The exact folder listing
  // below also shows that no temporary file stayed behind.
  ASSERT_EQ(glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "4", "--output",
                     at("all-%d.png")})
                .exitStatus,
            0);
  EXPECT_EQ(hosttest::listFolder(dir.path()),
            (std::vector<std::string>{"all-1.png", "all-2.png", "all-3.png", "all-4.png"}));
}

// The missing folder is reported before the module starts, so a long run is not lost to a mistyped
// path at its end.
TEST_F(HostHeadless, AFolderThatIsNotThereFailsBeforeRendering) {
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--frames", "1", "--output", at("nowhere/x.png")});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("nowhere"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("initing GlimvexView"), std::string::npos) << "nothing should have started";
}

TEST_F(HostHeadless, BadOptionsExitWithStatus2AndTheMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A mistake in the options gives status 2, unlike a failure of the run itself, which gives 1.
  // Options with one dash are in the list because their messages name them with two.
  const Case cases[] = {
      {{"--no-such-option"}, "glimvex: unknown option '--no-such-option'"},
      {{"--detail", "9"}, "glimvex: option --detail expects a level from 0 to 4, not '9'"},
      {{"-sprite", "hexagon"}, "glimvex: option --sprite expects bug, circle or square, not 'hexagon'"},
      {{"--window-id", "0xnothex"}, "glimvex: option --window-id"},
      {{"--headless", "--output", "x-%s.png"}, "glimvex: option --output expects a picture file name"},
      {{"--headless"}, "glimvex: option --headless needs --output, --record, --dump-swarm or --publish-camera"},
      {{"--seed"}, "glimvex: option --seed needs a value"},
      {{"-delay", "soon"}, "glimvex: option --delay expects microseconds from 0 to 10000000, not 'soon'"},
      {{"-visual", "sparkly"}, "glimvex: option --visual expects a visual"},
  };
  for (const Case& c : cases) {
    hosttest::Run r = glimvex(c.args);
    EXPECT_EQ(r.exitStatus, 2) << testing::PrintToString(c.args);
    // rfind with position 0 is a "starts with": the message must be the very first thing on
    // standard error.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    // One line with the problem and one with the hint, not the whole usage.
    const size_t eol = r.err.find('\n');
    // Everything after the first line is then compared as a whole, so a second problem line or the
    // usage text would fail the next check.
    ASSERT_NE(eol, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(eol + 1), "Try 'glimvex --help' for more information.\n") << r.err;
    EXPECT_EQ(r.err.find("initing GlimvexView"), std::string::npos);
  }
  // A window id from the environment is checked like one from an option, and the message names the
  // variable, so the user knows where the bad value came from.
  hosttest::Run env = runGlimvex({}, hosttest::environmentFor(dir, false, {{"XSCREENSAVER_WINDOW", "window-7"}}));
  EXPECT_EQ(env.exitStatus, 2);
  EXPECT_EQ(env.err.rfind("glimvex: $XSCREENSAVER_WINDOW expects a window id", 0), 0u) << env.err;
  EXPECT_NE(env.err.find("\nTry 'glimvex --help' for more information.\n"), std::string::npos) << env.err;
}

// A video and a picture are both asked for, since an interrupted run must leave neither of them,
// not even in part.
TEST_F(HostHeadless, AnInterruptedRunStopsAtOnceAndLeavesNoHalfFiles) {
  hosttest::Running r({"--headless", "--camera", "test", "--size", "64x48", "--frames", "1000000", "--record",
                       at("long.webm"), "--output", at("long.png")},
                      hosttest::environmentFor(dir, false));
  // Half a second may end during the start or among the frames; the checks below hold for both, as
  // they ask only for the word "interrupted" and an empty folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(r.pid(), SIGTERM);
  int status = 0;
  ASSERT_TRUE(r.waitExit(2, &status)) << "still running a while after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(r.err().find("interrupted"), std::string::npos) << r.err();
  EXPECT_TRUE(hosttest::listFolder(dir.path()).empty()) << testing::PrintToString(hosttest::listFolder(dir.path()));
}

// The version is asked for with a single dash here, which the program takes like the double one.
TEST_F(HostHeadless, HelpAndVersion) {
  hosttest::Run help = glimvex({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("usage: glimvex", 0), 0u);
  hosttest::Run version = glimvex({"-version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out.rfind("glimvex ", 0), 0u) << version.out;
}

// The path must be on standard output: with no window to look at, this line is how the user finds
// the picture.
TEST_F(HostHeadless, AutoWithoutADisplayRendersAPictureAndSaysWhere) {
  hosttest::Run r = glimvex({"--auto", "--camera", "test", "--size", "64x48", "--frames", "40", "--output", at("auto.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find(at("auto.png")), std::string::npos) << r.out;
  EXPECT_GT(hosttest::loadPicture(at("auto.png")).litPixels(), 0);
}

// Frames of a decoded WebM file: count and width.
std::pair<int, int> webmFrames(const std::string& path) {
  gst_init(nullptr, nullptr);
  GstElement* pipe = gst_parse_launch(
      "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false", nullptr);
  // Zero frames and zero width make the caller's comparison fail with readable numbers where an
  // ASSERT, which needs a void function, cannot stand.
  if (!pipe) return {0, 0};
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  // Decoding starts here, in the pipeline's own threads; the loop below takes the frames in the
  // test's thread.
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  int frames = 0, width = 0;
  // Bounded: a file that does not decode ends in an error, not an end of stream.
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(s), 0), "width", &width);
    ++frames;
    gst_sample_unref(s);
  }
  // Stops the streaming threads before the references are given back, whether the loop ended with
  // the stream or by its time limit.
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return {frames, width};
}

// Another program reading a FIFO into a file (cat), waited for within a bound.
class FifoReader {
 public:
  // Returns as soon as cat is started. Opening the FIFO for reading blocks until a writer comes,
  // and as cat does that in its own process the test is free to start the writer.
  FifoReader(const std::string& fifo, const std::string& into) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Done in the child before cat begins: descriptor 1 becomes the file, so what cat copies lands
    // there and the FIFO's content can be read after both ends are gone.
    posix_spawn_file_actions_addopen(&actions, 1, into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The argument list wants writable char pointers, so the words are held in local strings. They
    // are needed only until posix_spawnp returns.
    std::string cat = "cat", name = fifo;
    char* argv[] = {cat.data(), name.data(), nullptr};
    // After a failed start pid_ has no defined value, so it is set back to -1. finished() then
    // says false at once and the destructor has nothing to stop.
    if (posix_spawnp(&pid_, "cat", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // True when the reader got to the end of the stream within `seconds`.
  bool finished(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been collected and its number may be given to another process, so it is
        // forgotten: the destructor must not signal it. A second call therefore returns false,
        // even after a success.
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A cat that still waits for a writer would never end by itself. It is killed and then
  // collected, so that neither a process nor a zombie outlives the test.
  ~FifoReader() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// lstat looks at the name itself, so a symbolic link that leads to a FIFO does not count as one.
bool isFifo(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST_F(HostHeadless, PicturesVideosAndDumpsStreamIntoFifosAndDevices) {
  // The names have no extension: a FIFO has to be taken as it is, whatever it is called.
  for (const char* name : {"png", "webm", "tsv"}) ASSERT_EQ(mkfifo(at(name).c_str(), 0600), 0);
  // The readers are started before the program, because a FIFO can be opened for writing only
  // together with a reader at the other end.
  FifoReader png(at("png"), at("got.png")), webm(at("webm"), at("got.webm")), tsv(at("tsv"), at("got.tsv"));
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "96x72", "--frames", "30", "--output",
                             at("png"), "--record", at("webm"), "--dump-swarm", at("tsv")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(png.finished(10));
  EXPECT_TRUE(webm.finished(10));
  EXPECT_TRUE(tsv.finished(10));
  // Regular outputs may be put in place by replacing the name. Done to a FIFO, that would leave an
  // ordinary file here and the reader without its data.
  for (const char* name : {"png", "webm", "tsv"}) EXPECT_TRUE(isFifo(at(name))) << name << " was replaced";
  EXPECT_EQ(hosttest::loadPicture(at("got.png")).width, 96);
  EXPECT_EQ(webmFrames(at("got.webm")), std::make_pair(30, 96));
  std::istringstream dump(hosttest::readFile(at("got.tsv")));
  std::string line;
  int lines = 0;
  while (std::getline(dump, line)) ++lines;
  // 40000 bugs and the header row.
  EXPECT_EQ(lines, 40001);
  EXPECT_EQ(hosttest::listFolder(dir.path()),
            (std::vector<std::string>{"got.png", "got.tsv", "got.webm", "png", "tsv", "webm"}));

  // Devices are written through, and a full one says so.
  const auto nodes = testcommon::safeDeviceNodes(dir.path());
  // The nodes come from a helper and are checked before use, since the following runs write to
  // them for real.
  ASSERT_TRUE(nodes) << "no device node this test may safely write to";
  hosttest::Run null = glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "5", "--output",
                                nodes->null, "--record", nodes->null, "--dump-swarm", nodes->null});
  EXPECT_EQ(null.exitStatus, 0) << null.err;
  struct stat st {};
  ASSERT_EQ(stat(nodes->null.c_str(), &st), 0);
  // Still a character device: the output went through the node and did not put a regular file in
  // its place.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // A write to the full device fails with "no space", so this run shows that an error at the very
  // end still reaches the exit status and the message.
  hosttest::Run full = glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "5", "--output",
                                nodes->full});
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_NE(full.err.find("glimvex: cannot write " + nodes->full + ": No space left on device"), std::string::npos)
      << full.err;
  ASSERT_EQ(stat(nodes->full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(HostHeadless, TargetsInTheWayFailBeforeAnyFrameWithTheReason) {
  // Folders stand where the outputs should go, so each of those names exists but cannot be written
  // as a file.
  for (const char* name : {"v.webm", "s.tsv", "p.png"}) ASSERT_EQ(mkdir(at(name).c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The last case mixes a good output with a bad one: the series could be written, but the dump's
  // folder is missing, and that alone must stop the run.
  const Case cases[] = {
      {{"--record", at("v.webm")}, "glimvex: cannot record: cannot write " + at("v.webm") + ": it is a folder"},
      {{"--dump-swarm", at("s.tsv")},
       "glimvex: cannot dump the swarm: cannot write " + at("s.tsv") + ": it is a folder"},
      {{"--output", at("p.png")}, "glimvex: cannot write " + at("p.png") + ": it is a folder"},
      {{"--output", at("f%d.png"), "--dump-swarm", at("no/s.tsv")},
       "glimvex: cannot write " + at("no/s.tsv") + ": no folder " + at("no")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "64x48", "--frames", "200"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    hosttest::Run r = glimvex(args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("initing GlimvexView"), std::string::npos) << "nothing should have started: " << r.err;
  }
  // The listing still has only the three folders, so the last case did not leave a first picture
  // of its series either.
  EXPECT_EQ(hosttest::listFolder(dir.path()), (std::vector<std::string>{"p.png", "s.tsv", "v.webm"}));
}

TEST_F(HostHeadless, ANamedSourceThatCannotBeOpenedIsAnError) {
  // A source named with --headless has to work. The fallback to the no-camera picture belongs to
  // --auto, which the second run below uses.
  hosttest::Run r = glimvex({"--headless", "--camera", at("missing.jpg"), "--size", "64x48", "--frames", "3",
                             "--output", at("x.png"), "--record", at("x.webm")});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("glimvex: cannot open the camera source " + at("missing.jpg") + ": no such file"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(hosttest::listFolder(dir.path()).empty()) << testing::PrintToString(hosttest::listFolder(dir.path()));

  // --auto falls back to the no-camera picture, but there is no swarm to dump:
  // an error, and no picture left behind.
  hosttest::Run dump = glimvex({"--auto", "--camera", at("missing.jpg"), "--size", "64x48", "--frames", "3",
                                "--output", at("x.png"), "--dump-swarm", at("x.tsv")});
  EXPECT_EQ(dump.exitStatus, 1);
  EXPECT_NE(dump.err.find("glimvex: no swarm to dump: the camera could not be opened (no such file"),
            std::string::npos)
      << dump.err;
  EXPECT_TRUE(hosttest::listFolder(dir.path()).empty()) << testing::PrintToString(hosttest::listFolder(dir.path()));
}

// A few hundred KB of video can declare frames of 16000 x 16000 pixels, a
// gigabyte each: refused from the size its stream declares, before a decoder
// allocates one, with the limits and words of an oversized still picture.
TEST_F(HostHeadless, AVideoThatDeclaresHugeFramesIsRefusedBeforeDecoding) {
  // Given once as a path and once as a URI, since the size limit must hold for both ways of naming
  // the file.
  const std::string huge = hosttest::sourceDir() + "/tests/host/data/huge-16000x16000.webm";
  for (const std::string& source : {huge, "file://" + huge}) {
    SCOPED_TRACE(source);
    hosttest::Run r = glimvex({"--headless", "--camera", source, "--size", "64x48", "--frames", "3", "--output",
                               at("x.png")});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("16000x16000 pixels, more than the 64 megapixels allowed"), std::string::npos) << r.err;
  }
  // For children, ru_maxrss is the largest resident size among those already waited for, in KB on
  // Linux. It covers every run this process has waited for, earlier tests' included. One RGBA
  // frame of 16000 x 16000 takes 1024000000 bytes, far above the limit of 204800 KB.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "KB at the most of any run";  // decoding would take 1.5 GB
}

// Waits (bounded) until `done` holds.
bool waitUntil(const std::function<bool()>& done, double seconds) {
  // The condition is looked at before the clock, so it is tried at least once, and one that
  // already holds returns without a sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(HostHeadless, ASourceCutShortDuringTheRunEndsItWithAnError) {
  // Ten seconds of video, cut to nothing once the run has started.
  gst_init(nullptr, nullptr);
  const std::string clip = at("clip.webm");
  // 300 frames at 30 a second make the ten seconds. Nothing in this pipeline waits for real time,
  // and deadline=1 has the encoder work at its fastest.
  GstElement* make = gst_parse_launch(
      "videotestsrc num-buffers=300 ! video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc deadline=1 ! "
      "webmmux ! filesink name=out",
      nullptr);
  ASSERT_TRUE(make);
  GstElement* out = gst_bin_get_by_name(GST_BIN(make), "out");
  g_object_set(out, "location", clip.c_str(), nullptr);
  gst_object_unref(out);
  gst_element_set_state(make, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(make);
  // Waits for the end of the stream, because the muxer completes the file only then. An error ends
  // the wait as well; the size check below would then catch a missing or tiny clip.
  gst_message_unref(gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  gst_object_unref(bus);
  gst_element_set_state(make, GST_STATE_NULL);
  gst_object_unref(make);
  ASSERT_GT(hosttest::readFile(clip).size(), 10000u);

  hosttest::Running r({"--headless", "--camera", clip, "--size", "64x48", "--frames", "1000000", "--dump-swarm",
                       at("swarm.tsv")},
                      hosttest::environmentFor(dir, false));
  // This line is logged when the swarm is set up, so the source is open and delivering by then.
  // Cutting the file earlier would test the opening instead.
  ASSERT_TRUE(waitUntil([&] { return r.err().find("Pixels per Bug") != std::string::npos; }, 30)) << r.err();
  // Truncating changes the very file the program has open, so its reads run dry. Deleting the name
  // would not do: the open file would stay whole.
  ASSERT_EQ(truncate(clip.c_str(), 0), 0);
  int status = 0;
  // One wait of 5 s for pictures that never come, not one at every refresh.
  ASSERT_TRUE(r.waitExit(60, &status)) << "still running long after its source was cut short: " << r.err();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(std::regex_search(r.err(), std::regex("glimvex: the camera source " + clip +
                                                    " stopped delivering pictures \\(.+\\) at frame [0-9]+; "
                                                    "nothing written\n")))
      << r.err();
  std::vector<std::string> files = hosttest::listFolder(dir.path());
  // The runs may leave their settings folder here; it is not an output and is taken out before the
  // comparison.
  files.erase(std::remove(files.begin(), files.end(), "config"), files.end());
  EXPECT_EQ(files, std::vector<std::string>{"clip.webm"}) << "no dump, no temporary file";
}

// Finished frames of a series are complete files of their own, so an interruption keeps them,
// unlike a single picture or a video. The message must agree with what is in the folder.
TEST_F(HostHeadless, AnInterruptedSeriesSaysWhichFramesItKept) {
  hosttest::Running r({"--headless", "--camera", "test", "--size", "64x48", "--frames", "1000000", "--output",
                       at("f%04d.png")},
                      hosttest::environmentFor(dir, false));
  // Waiting for the third file makes sure that some frames are kept, so the message has a first
  // and a last one to name.
  ASSERT_TRUE(waitUntil([&] { return hosttest::fileExists(at("f0003.png")); }, 30)) << r.err();
  kill(r.pid(), SIGTERM);
  int status = 0;
  ASSERT_TRUE(r.waitExit(10, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  std::smatch m;
  // The match results point into the searched string, so it is held in a variable that lives as
  // long as they are read.
  const std::string err = r.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("glimvex: interrupted at frame ([0-9]+); kept the ([0-9]+) "
                                                   "complete frames (.+) to (.+)\n")))
      << err;
  const int kept = std::stoi(m[2]);
  // The frame being worked on at the signal is the one after the last kept: with 7 kept, the
  // message says frame 8.
  EXPECT_EQ(std::stoi(m[1]), kept + 1);
  EXPECT_EQ(m[3].str(), at("f0001.png"));
  std::vector<std::string> expected;
  for (int i = 1; i <= kept; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.png", i);
    expected.push_back(name);
    if (i == kept) {
      EXPECT_EQ(m[4].str(), at(name));
    }
  }
  std::vector<std::string> files = hosttest::listFolder(dir.path());
  files.erase(std::remove(files.begin(), files.end(), "config"), files.end());
  // Compared as whole lists: no gap in the numbers, no frame beyond the last one named and no
  // temporary file.
  EXPECT_EQ(files, expected);
  EXPECT_EQ(hosttest::loadPicture(at(expected.back())).width, 64) << "the last one kept is complete";
}

TEST_F(HostHeadless, ProgressShowsOnATerminalOnly) {
  // The program is started by hand here, as it needs a terminal for its standard error; hence its
  // path as the first argument.
  std::vector<std::string> args = {GLIMVEX_BINARY, "--headless", "--camera", "test", "--size", "64x48",
                                   "--frames", "40", "--output", at("p.png")};
  std::vector<std::string> env = hosttest::environmentFor(dir, false);
  // These are pointers into args and env, which must stay unchanged until the exec. They are made
  // before the fork, so that the child has nothing to allocate.
  std::vector<char*> argv = hosttest::execPointers(args), envp = hosttest::execPointers(env);
  int master = -1;
  // The child gets the new terminal as its standard input, output and error, and the test reads
  // from the master side what would be on the screen.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    // Reached only if the exec failed. _exit leaves without running the exit handlers or flushing
    // the buffers that the child copied from the test process.
    _exit(127);
  }
  // The terminal is emptied before the child is waited for. The other way round, a program with
  // more to say than the terminal's buffer holds would block, and both would wait for ever.
  std::string seen;
  char buf[4096];
  ssize_t n;
  // Until the program closes the terminal (EIO); bounded by the program's end.
  while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  // Each progress line starts with a carriage return to overwrite the one before, and ESC [K
  // clears what a longer line left behind. The terminal turns the final newline into \r\n, so the
  // \r there is optional.
  EXPECT_TRUE(std::regex_search(seen, std::regex("\rglimvex: frame 40 of 40, [0-9.]+ frames/s, 0 s left\x1b\\[K"
                                                 "\r?\n")))
      << testing::PrintToString(seen);
  EXPECT_NE(seen.find("\rglimvex: frame 1 of 40, "), std::string::npos) << testing::PrintToString(seen);

  // The first element is the program's path, which glimvex() adds by itself.
  hosttest::Run plain = glimvex(std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(plain.err.find("frame 40 of 40"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
}

}  // namespace

namespace {

// A FIFO with a reader that is there and never reads, holding one page: the
// program's writes fill it at once and then wait. `full()` tells when no
// write could go in any more.
class StalledFifo {
 public:
  // The order of the two opens matters. A reader may open without a writer when it does not block,
  // while a non-blocking open for writing fails as long as there is no reader. Both ends close on
  // exec, so the program does not inherit them.
  explicit StalledFifo(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The call returns the size really set, so a positive number means success. With the usual 64
    // KiB, small outputs would fit and no write would ever wait.
    EXPECT_GT(fcntl(reader_, F_SETPIPE_SZ, 4096), 0);
    probe_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StalledFifo() {
    if (reader_ >= 0) close(reader_);
    if (probe_ >= 0) close(probe_);
  }
  // poll with a timeout of 0 only looks: it returns 0 when there is no room. With the reader gone
  // it would report an error condition instead, so the reader has to stay open for this to work.
  bool full() const {
    pollfd room{probe_, POLLOUT, 0};
    return poll(&room, 1, 0) == 0;
  }

 private:
  // The read end: it keeps the FIFO open for writers, and nothing is ever read from it.
  int reader_ = -1;
  // A second writing end, used only to ask for room; nothing is written through it.
  int probe_ = -1;
};

// Seconds from now until `line` shows in the run's standard error; -1 when it
// has not after `limit` seconds.
double secondsUntil(const hosttest::Running& r, const std::string& line, double limit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Taken before the look at the output, so a line found now counts with the time at which this
    // look began, and there is one look more before the limit is judged.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.err().find(line) != std::string::npos) return took;
    if (took > limit) return -1;
    // Half a millisecond between looks keeps the measuring error far below the 0.1 s that the
    // median of the stops is held to.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// The runs may create a "config" folder for their settings, which is no output. Whatever else is
// listed was made by the test or left by a run.
std::vector<std::string> filesBesideTheConfig(const std::string& folder) {
  std::vector<std::string> files = hosttest::listFolder(folder);
  files.erase(std::remove(files.begin(), files.end(), "config"), files.end());
  return files;
}

}  // namespace

TEST_F(HostHeadless, AStopEndsAWriteToAFifoWhoseReaderDoesNotRead) {
  struct Case {
    const char* option;
    const char* name;
  };
  // Each output is stopped several times: every stop must end the run within
  // a second, and the median of them within 0.1 s. One slow stop on a busy
  // machine (a scheduling hiccup) does not move the median; a wait that does
  // not look at the signal's pipe would miss it every time.
  constexpr int kStops = 5;
  for (const Case& c : {Case{"--output", "f.png"}, Case{"--dump-swarm", "f.tsv"}, Case{"--record", "f.webm"}}) {
    std::vector<double> times;
    for (int i = 0; i < kStops; ++i) {
      SCOPED_TRACE(std::string(c.option) + ", stop " + std::to_string(i + 1));
      // The FIFO of the round before is still there, as the program must not remove it, and mkfifo
      // fails on a name that exists.
      std::filesystem::remove(at(c.name));
      StalledFifo fifo(at(c.name));
      // Big enough that each output fills the page the FIFO holds.
      hosttest::Running r({"--headless", "--camera", "test", "--size", "640x480", "--frames", "40", c.option,
                           at(c.name)},
                          hosttest::environmentFor(dir, false));
      // The signal is sent only once the FIFO is full, so that it meets a write that is waiting
      // and not the rendering before it.
      ASSERT_TRUE(waitUntil([&] { return fifo.full(); }, 60)) << r.err();
      kill(r.pid(), SIGTERM);
      // Real time: how fast a signal ends a blocked write is the point. The
      // wait is in poll() beside the signal's pipe, so it ends at once.
      const double took = secondsUntil(r, "glimvex: interrupted", 10);
      EXPECT_GE(took, 0) << r.err();
      EXPECT_LT(took, 1.0);
      // A message that never came counts as 10 s, so it sorts among the slowest and cannot pull
      // the median down.
      times.push_back(took < 0 ? 10 : took);
      int status = 0;
      ASSERT_TRUE(r.waitExit(10, &status));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
      // The video streams from the first frame on; the picture and the dump come at the end.
      EXPECT_TRUE(std::regex_search(r.err(), std::regex("glimvex: interrupted (while writing " + at(c.name) +
                                                        "|at frame [0-9]+; nothing written)\n")))
          << r.err();
      EXPECT_TRUE(isFifo(at(c.name)));
    }
    std::sort(times.begin(), times.end());
    // Of five sorted times, index 2 is the middle one.
    EXPECT_LT(times[kStops / 2], 0.1) << c.option << ": the median of " << kStops << " stops";
  }
  EXPECT_EQ(filesBesideTheConfig(dir.path()), (std::vector<std::string>{"f.png", "f.tsv", "f.webm"}));
}

TEST_F(HostHeadless, ARecordIntoAPipeWhoseReaderStallsAndThenExitsEnds) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // A pipe of one page is full after little video, so the run is soon stuck in a write.
  ASSERT_GT(fcntl(ends[0], F_SETPIPE_SZ, 4096), 0);
  // The program's end, as its standard output would be: /dev/fd/N.
  const int theirs = fcntl(ends[1], F_DUPFD, 10);
  // The duplicate made by F_DUPFD is without close-on-exec, so the program inherits it, while both
  // original ends stay with the test. Numbers from 10 up keep clear of the standard descriptors.
  ASSERT_GE(theirs, 0);
  hosttest::Running r({"--headless", "--camera", "test", "--size", "320x240", "--frames", "1000000", "--record",
                       "/dev/fd/" + std::to_string(theirs)},
                      quiet());
  // The program has its own copy by now; the test keeps ends[1] to ask for room.
  close(theirs);
  pollfd room{ends[1], POLLOUT, 0};
  ASSERT_TRUE(waitUntil([&] { return poll(&room, 1, 0) == 0; }, 60)) << r.err();
  // This is the last read end, as the program did not inherit one. From here on a write raises
  // SIGPIPE, and a writer that is already waiting is woken by it.
  close(ends[0]);  // the reader exits without having read
  int status = 0;
  ASSERT_TRUE(r.waitExit(10, &status)) << "still running after its reader went away: " << r.err();
  // As `cat` ends when its reader has gone: by SIGPIPE, without a word.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(r.err(), "");
  close(ends[1]);
}

// `glimvex ... --record - | head -c 100`: the reader takes what it wants and
// goes; the run ends as `cat` ends there, by SIGPIPE (status 141 in a shell)
// or with 0 when everything fitted in the pipe first, never with an error.
TEST_F(HostHeadless, AReaderOfStandardOutputThatHasEnoughEndsTheRunQuietly) {
  struct Case {
    std::vector<std::string> args;
    bool fitsInThePipe;  // everything may be written before the reader goes
  };
  // The endless video and the 40000 rows of the dump cannot fit in a pipe of the usual size, so
  // they must meet the closed end. A 64x64 picture can, and the program may then finish before the
  // reader goes.
  const Case cases[] = {
      {{"--record", "-", "--frames", "1000000", "--size", "320x240"}, false},
      {{"--dump-swarm", "-", "--frames", "2"}, false},
      {{"--output", "-", "--frames", "2", "--size", "64x64"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int theirs = fcntl(ends[1], F_DUPFD, 10);  // inherited as the program's standard output
    ASSERT_GE(theirs, 0);
    std::vector<std::string> args = {"--headless", "--camera", "test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    hosttest::Running r(args, quiet(), "/dev/fd/" + std::to_string(theirs));
    close(theirs);
    // The test must give up its writing ends, or the read below would never see the end of the
    // stream if the program stopped early.
    close(ends[1]);
    char head[100];
    size_t got = 0;
    // One read of a pipe may return less than was asked for, so it is repeated until 100 bytes are
    // there or the stream ends.
    while (got < sizeof head) {
      const ssize_t n = read(ends[0], head + got, sizeof head - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, sizeof head);
    close(ends[0]);
    int status = 0;
    ASSERT_TRUE(r.waitExit(60, &status)) << "still running after its reader went away: " << r.err();
    // The death by signal is looked for in the wait status itself: a status of 141 exists only in
    // a shell, which adds 128 to SIGPIPE's 13.
    const bool closedPipe = WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
    if (c.fitsInThePipe)
      EXPECT_TRUE(closedPipe || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    else
      EXPECT_TRUE(closedPipe) << status;
    EXPECT_EQ(r.err(), "");
  }
}

// "-" is standard output: the same bytes as the named file would hold.
TEST_F(HostHeadless, ADashWritesEachOutputToStandardOutput) {
  // The fixed seed makes the run to a file and the run to standard output draw the same swarm,
  // without which their bytes could not be compared.
  const std::vector<std::string> common = {"--headless", "--camera", "test", "--size", "96x64", "--frames", "20",
                                           "--seed", "5"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = common;
    args.insert(args.end(), more.begin(), more.end());
    return runGlimvex(args, quiet());
  };
  struct Case {
    const char* option;
    const char* file;
  };
  for (const Case& c : {Case{"--output", "p.png"}, Case{"--dump-swarm", "s.tsv"}}) {
    SCOPED_TRACE(c.option);
    hosttest::Run toFile = with({c.option, at(c.file)});
    hosttest::Run toStdout = with({c.option, "-"});
    ASSERT_EQ(toFile.exitStatus, 0) << toFile.err;
    ASSERT_EQ(toStdout.exitStatus, 0) << toStdout.err;
    EXPECT_EQ(toStdout.err, "");
    EXPECT_FALSE(toStdout.out.empty());
    // Compared inside EXPECT_TRUE, so that a failure prints one line and not two binary pictures
    // or two dumps of 40000 rows.
    EXPECT_TRUE(toStdout.out == hosttest::readFile(at(c.file))) << "standard output differs from " << c.file;
    EXPECT_FALSE(hosttest::fileExists(at("-")));
  }
  // A WebM: its EBML header first.
  hosttest::Run video = with({"--record", "-"});
  ASSERT_EQ(video.exitStatus, 0) << video.err;
  EXPECT_EQ(video.out.substr(0, 4), std::string("\x1a\x45\xdf\xa3"));

  // Two outputs mixed in one stream could not be taken apart again, so the pair is refused with
  // nothing written.
  hosttest::Run both = with({"--output", "-", "--record", "-"});
  EXPECT_EQ(both.exitStatus, 1);
  EXPECT_EQ(both.err, "glimvex: --output and --record both write to standard output; give one of them a file\n");
  EXPECT_EQ(both.out, "");
}

// Pictures and videos are no text for a terminal: refused, before any work.
TEST_F(HostHeadless, APictureIsNotWrittenToATerminal) {
  int master = -1, slave = -1;
  // Both ends stay open until the run is over: the slave is the terminal the program is given, and
  // it needs its master to remain usable.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[64];
  // The slave's path is handed to Running as the file for standard output, which makes the
  // program's output a terminal while its errors are still captured.
  ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
  hosttest::Running r({"--headless", "--camera", "test", "--frames", "2", "--output", "-"}, quiet(), name);
  int status = 0;
  ASSERT_TRUE(r.waitExit(60, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(r.err(),
            "glimvex: --output - writes to standard output, which is a terminal here; redirect it to a file "
            "(> swarm.png) or a program (| display)\n");
  close(slave);
  close(master);
}

// Without any display, the way that works without one is named.
TEST_F(HostHeadless, WithoutADisplayTheWindowSaysHowToRenderHeadless) {
  // No --headless and no --auto: the program is asked for a window, which it cannot have here, and
  // must not quietly render something else.
  hosttest::Run r = glimvex({"--camera", "test"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("cannot open X display"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("glimvex: without a display, --headless --output swarm.png renders pictures"),
            std::string::npos)
      << r.err;
}

// The run's nameless video file, once it holds some frames.
bool recording(pid_t pid, const std::string& folder) {
  // Linux lists a process's open files here as links. This is the way to see a file without a name
  // in any folder, which a listing of the test's folder cannot show.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : hosttest::listFolder(fds)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    struct stat st {};
    // readlink adds no terminating zero, so the text is made from its length, and only after n > 0
    // was checked. The slash after the folder keeps a folder whose name merely begins alike from
    // matching. stat through the link reaches the open file itself, name or not.
    if (n > 0 && std::string(target, n).rfind(folder + "/", 0) == 0 &&
        stat((fds + "/" + fd).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      return true;
    }
  }
  return false;
}

TEST_F(HostHeadless, EverySignalThatEndsAProgramEndsARecordAndLeavesNothing) {
  // Left to their default action, these signals would kill the process. The exit status 1 checked
  // below shows that the program caught each one and ended by itself.
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, SIGPWR}) {
    hosttest::Running r({"--headless", "--camera", "test", "--size", "64x48", "--frames", "1000000", "--record",
                         at("v.webm"), "--output", at("v.png")},
                        hosttest::environmentFor(dir, false));
    // Waits until bytes of the video are on disk, so that there is something to leave behind when
    // the signal comes.
    ASSERT_TRUE(waitUntil([&] { return recording(r.pid(), dir.path()); }, 60)) << strsignal(sig) << r.err();
    kill(r.pid(), sig);
    int status = 0;
    ASSERT_TRUE(r.waitExit(10, &status)) << strsignal(sig);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << strsignal(sig) << ": " << status;
    EXPECT_TRUE(std::regex_search(r.err(), std::regex("glimvex: interrupted at frame [0-9]+; nothing written\n")))
        << strsignal(sig) << ": " << r.err();
    EXPECT_TRUE(filesBesideTheConfig(dir.path()).empty()) << strsignal(sig);
  }

  // Killed outright: nothing is left either, and the next run records.
  {
    // SIGKILL cannot be caught, so the program has no chance to clean up. That the folder is empty
    // afterwards rests on the unfinished video having no name: the system frees it with the last
    // descriptor.
    hosttest::Running r({"--headless", "--camera", "test", "--size", "64x48", "--frames", "1000000", "--record",
                         at("v.webm")},
                        hosttest::environmentFor(dir, false));
    ASSERT_TRUE(waitUntil([&] { return recording(r.pid(), dir.path()); }, 60)) << r.err();
    kill(r.pid(), SIGKILL);
    int status = 0;
    ASSERT_TRUE(r.waitExit(10, &status));
  }
  EXPECT_TRUE(filesBesideTheConfig(dir.path()).empty());
  // The name is free again and a normal run puts a finished video there.
  hosttest::Run next = glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "3", "--record",
                                at("v.webm")});
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(filesBesideTheConfig(dir.path()), std::vector<std::string>{"v.webm"});
}

// What the first bytes of a file say it is.
std::string magic(const std::string& path) {
  // Eight bytes are enough for all the signatures below; a shorter file gives a shorter string,
  // which the comparisons cope with.
  const std::string head = hosttest::readFile(path).substr(0, 8);
  if (head.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return "PNG";
  if (head.rfind("\xff\xd8\xff", 0) == 0) return "JPEG";
  if (head.rfind("\x1a\x45\xdf\xa3", 0) == 0) return "EBML";  // WebM and Matroska
  // An MP4 file starts with a box whose first four bytes are its length and the next four its
  // type, "ftyp". The size is checked first because substr throws when it starts beyond the end.
  if (head.size() == 8 && head.substr(4, 4) == "ftyp") return "MP4";
  return "unknown";
}

TEST_F(HostHeadless, TheNameSaysTheFormatAndOtherNamesAreRefusedBeforeAnyWork) {
  // The extension counts whatever its case: .JPG gives a JPEG.
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "20", "--output",
                             at("shot.JPG"), "--record", at("v.mp4")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(magic(at("shot.JPG")), "JPEG");
  EXPECT_EQ(hosttest::loadPicture(at("shot.JPG")).width, 64);
  EXPECT_EQ(magic(at("v.mp4")), "MP4");
  EXPECT_EQ(webmFrames(at("v.mp4")), std::make_pair(20, 64));  // decodebin takes any container
  hosttest::Run series = glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "2", "--output",
                                  at("f%d.jpeg"), "--record", at("v.mkv")});
  ASSERT_EQ(series.exitStatus, 0) << series.err;
  EXPECT_EQ(magic(at("f1.jpeg")), "JPEG");
  EXPECT_EQ(magic(at("f2.jpeg")), "JPEG");
  EXPECT_EQ(magic(at("v.mkv")), "EBML");
  EXPECT_EQ(webmFrames(at("v.mkv")), std::make_pair(2, 64));

  // A name with an unknown extension is a mistake in the options: status 2, unlike a target that
  // cannot be written, which gives 1. The message repeats the name as it was typed, counter
  // included.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--output", at("a.gif")},
       "glimvex: option --output expects a file name for PNG (.png) or JPEG (.jpg, .jpeg) pictures, not '" +
           at("a.gif") + "'\n"},
      {{"--output", at("f%03d.bmp")}, "glimvex: option --output expects a file name for PNG (.png) or JPEG (.jpg, "
                                      ".jpeg) pictures, not '" + at("f%03d.bmp") + "'\n"},
      {{"--record", at("v.avi")},
       "glimvex: option --record expects a file name for WebM (.webm), Matroska (.mkv) or MP4 (.mp4) videos, not '" +
           at("v.avi") + "'\n"},
  };
  for (const auto& [extra, message] : refused) {
    std::vector<std::string> args = {"--headless", "--camera", "test", "--frames", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    hosttest::Run bad = glimvex(args);
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_EQ(bad.err.rfind(message, 0), 0u) << bad.err;
  }
  EXPECT_EQ(filesBesideTheConfig(dir.path()),
            (std::vector<std::string>{"f1.jpeg", "f2.jpeg", "shot.JPG", "v.mkv", "v.mp4"}));
}

TEST_F(HostHeadless, OneFileForTwoOutputsIsRefused) {
  // The link points to a file that does not exist yet, so the program cannot rely on comparing two
  // existing files; it has to follow the link to the name it would create.
  ASSERT_EQ(symlink("v.webm", at("link").c_str()), 0);
  ASSERT_EQ(mkdir(at("sub").c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The same spelling, a symbolic link, and two paths that differ only in "sub/.." and "./". The
  // message gives the spelling of the second option named.
  const Case cases[] = {
      {{"--output", at("same"), "--record", at("same")}, "--output and --record name the same file " + at("same")},
      {{"--record", at("v.webm"), "--dump-swarm", at("link")}, "--record and --dump-swarm name the same file " + at("link")},
      {{"--output", at("sub/../p.png"), "--dump-swarm", at("./p.png")},
       "--output and --dump-swarm name the same file " + at("./p.png")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "64x48", "--frames", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    hosttest::Run r = glimvex(args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("glimvex: " + c.message + "; give each its own\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("initing GlimvexView"), std::string::npos) << "nothing should have started: " << r.err;
  }
  // Neither v.webm nor p.png is there: the refusal came before any output was made.
  EXPECT_EQ(filesBesideTheConfig(dir.path()), (std::vector<std::string>{"link", "sub"}));
}

TEST_F(HostHeadless, ReadOnlyFilesLinksAndLongNames) {
  // Root writes anything: where the suite runs as root, the rule is seen as
  // another user, in a folder of theirs.
  const bool asRoot = geteuid() == 0;
  // The unprivileged user on common Linux systems. The root case uses a second folder, since its
  // owner is changed and the fixture's own folder must stay the test's.
  constexpr uid_t kNobody = 65534;
  hosttest::TempDir theirs;
  const std::string home = asRoot ? theirs.path() : dir.path();
  const std::string ro = home + "/ro.png";
  { std::ofstream(ro) << "keep"; }
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  if (asRoot) {
    // The folder is theirs too, so this user could create and replace names in it. Only the mode
    // of the file itself then stands against writing, which is the rule under test.
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(ro.c_str(), kNobody, kNobody), 0);
  }
  // The home, runtime and settings folders all point to the folder the user owns; otherwise the
  // run could fail for a reason other than the read-only file.
  const std::vector<std::string> env = hosttest::environmentFor(
      theirs, false, {{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_CONFIG_HOME", home + "/config"}});
  const std::vector<std::string> args = {"--headless", "--camera", "test", "--size", "64x48", "--frames", "3",
                                         "--output", ro};
  hosttest::Run r = asRoot ? hosttest::runGlimvexAs(kNobody, args, env) : hosttest::runGlimvex(args, env);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_NE(r.err.find("glimvex: cannot write " + ro + ": it is read-only\n"), std::string::npos) << r.err;
  EXPECT_EQ(hosttest::readFile(ro), "keep");
  // Only the mode said no: writable again, the same user's run replaces it.
  ASSERT_EQ(chmod(ro.c_str(), 0644), 0);
  r = asRoot ? hosttest::runGlimvexAs(kNobody, args, env) : hosttest::runGlimvex(args, env);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(hosttest::loadPicture(ro).width, 64);
  // A dangling link gets its target written; a name of 255 bytes works.
  ASSERT_EQ(symlink("target.png", at("link.png").c_str()), 0);
  // 250 letters and ".webm" make 255 bytes, the longest name Linux file systems commonly allow. A
  // temporary name built by adding to this one would be too long.
  const std::string longName = std::string(250, 'v') + ".webm";
  r = glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "3", "--output", at("link.png"),
               "--record", at(longName)});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  struct stat st {};
  // lstat again, to see the link and not its target: the picture must land in target.png and leave
  // the link standing.
  ASSERT_EQ(lstat(at("link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(hosttest::loadPicture(at("target.png")).width, 64);
  EXPECT_EQ(webmFrames(at(longName)), std::make_pair(3, 64));
}

TEST_F(HostHeadless, ASeriesNeverNumbersDescriptors) {
  // Numbered from 1, the series would name the program's own descriptors 1, 2 and 3. This spelling
  // is visible in the option itself, so it is refused as a bad option with status 2.
  hosttest::Run parsed = glimvex({"--headless", "--camera", "test", "--frames", "3", "--output", "/dev/fd/%d"});
  EXPECT_EQ(parsed.exitStatus, 2);
  EXPECT_EQ(parsed.err.rfind("glimvex: option --output expects a picture file name: a frame counter cannot number "
                             "/dev/fd/ or /proc/ names, not '/dev/fd/%d'\n",
                             0),
            0u)
      << parsed.err;
  // The same through a link of the user's.
  ASSERT_EQ(symlink("/dev/fd", at("fds").c_str()), 0);
  // Here the option looks harmless, and only following the link shows where it leads. The refusal
  // therefore comes with the checks on the targets, with status 1, and names the first file of the
  // series.
  hosttest::Run linked = glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "3", "--output",
                                  at("fds/%d")});
  EXPECT_EQ(linked.exitStatus, 1);
  EXPECT_NE(linked.err.find("glimvex: cannot write " + at("fds/1") +
                            ": a frame counter cannot number /dev/fd/ or /proc/ names\n"),
            std::string::npos)
      << linked.err;
}

namespace {

// The program's words in German (LANGUAGE=de, from the build tree's
// catalogue); the module's fixed log lines and numbers stay as C writes them.
TEST_F(HostHeadless, GlimvexSpeaksTheUsersLanguageAndLogsInEnglish) {
  // Each call brings its own language variables on top of the usual test environment, so the
  // German and the English runs differ in nothing else.
  auto in = [&](std::map<std::string, std::string> language, std::vector<std::string> args) {
    return runGlimvex(args, hosttest::environmentFor(dir, false, language));
  };
  const std::map<std::string, std::string> german = {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}};
  hosttest::Run help = in(german, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("Aufruf: glimvex [Optionen]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("  --fullscreen            den Schwarm im Vollbild zeigen\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  m                   Spiegel ein und aus (gespeichert)\n"), std::string::npos);
  // The same locale without LANGUAGE gives the English text, so the German above comes from that
  // variable.
  hosttest::Run english = in({{"LANG", "C.UTF-8"}}, {"--help"});
  EXPECT_EQ(english.out.rfind("usage: glimvex [options]\n", 0), 0u) << english.out;

  hosttest::Run refused = in(german, {"--detail", "9"});
  EXPECT_EQ(refused.exitStatus, 2);
  // The bytes are the German quotation marks in UTF-8. The literal is split before the 9, because
  // a hexadecimal escape would otherwise take that digit as its own.
  EXPECT_EQ(refused.err,
            "glimvex: Option --detail erwartet eine Stufe von 0 bis 4, nicht \xe2\x80\x9e" "9\xe2\x80\x9c\n"
            "\xc2\xbbglimvex --help\xc2\xab gibt weitere Informationen.\n");

  // --verbose makes sure that the log lines are there to be looked at while the program's own
  // words are German.
  hosttest::Run run = in(german, {"--headless", "--camera", "test", "--size", "64x48", "--frames", "2", "--output",
                                  at("p.png"), "--verbose"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("initing GlimvexView..."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Pixels per Bug : "), std::string::npos) << run.err;
  // German number formatting would write 2,5 for 2.5. The log has to keep the point whatever the
  // user's language is.
  EXPECT_EQ(run.err.find("Pixels per Bug : 2,"), std::string::npos) << "a decimal comma in the log: " << run.err;
}

}  // namespace

namespace {

// --auto without a display renders headless and says what it wrote on
// standard output; with "-" the picture is all standard output carries.
TEST_F(HostHeadless, AutoToStandardOutputKeepsItForThePicture) {
  hosttest::Run r = runGlimvex({"--auto", "--camera", "test", "--size", "64x48", "--frames", "3", "--output", "-"},
                               quiet());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The picture's signature must be the very first bytes, so nothing was printed before it. The
  // length 8 is given to take the signature as bytes.
  EXPECT_EQ(r.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(r.out.find("glimvex:"), std::string::npos);
  EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
  // The notice that there is no window is still given, but on standard error, where it cannot
  // damage the picture.
  EXPECT_NE(r.err.find("glimvex: no window ("), std::string::npos) << r.err;
}

}  // namespace
