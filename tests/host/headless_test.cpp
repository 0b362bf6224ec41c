// The real glimvex program, headless: pictures, videos and dumps it writes.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <set>
#include <sstream>

#include "support.h"

using hosttest::Picture;

using hosttest::runGlimvex;

namespace {

class HostHeadless : public testing::Test {
 protected:
 public:
  hosttest::Run glimvex(std::vector<std::string> args) {
    return runGlimvex(args, hosttest::environmentFor(dir, /*keepDisplay=*/false));
  }
  std::string at(const std::string& name) const { return dir.file(name); }
  hosttest::TempDir dir;
};

// Distinct bug positions among the ids [from, to) of a dump.
size_t distinctPositions(const std::string& dump, int from, int to) {
  std::istringstream in(dump);
  std::string line;
  std::getline(in, line);
  std::set<std::string> seen;
  for (int id = 0; id < to && std::getline(in, line); ++id) {
    if (id < from) continue;
    // number, p.x and p.y are the second to fourth columns
    const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1),
                 d = line.find('\t', c + 1);
    seen.insert(line.substr(b, d - b));
  }
  return seen.size();
}

// The 15 frames after the GL set-up are black; the swarm takes its first
// step on the 16th frame and shows soon after.
void expectBlackUntilThe16th(const std::string& camera, HostHeadless& t, hosttest::TempDir& dir) {
  auto run = [&](const char* frames, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--headless", "--camera", camera, "--size", "160x120", "--frames", frames,
                                     "--seed", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    hosttest::Run r = t.glimvex(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
  };
  auto run45 = t.glimvex({"--headless", "--camera", camera, "--size", "160x120", "--frames", "45", "--seed", "3",
                          "--output", dir.file("f-%02d.png")});
  ASSERT_EQ(run45.exitStatus, 0) << run45.err;
  // The GL view finds a pixel format on the offscreen surface.
  EXPECT_EQ(run45.err.find("No OpenGL pixel format"), std::string::npos) << run45.err;
  run("15", {"--dump-swarm", dir.file("15.tsv")});
  run("16", {"--dump-swarm", dir.file("16.tsv")});
  for (int i = 1; i <= 15; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f-%02d.png", i);
    Picture p = hosttest::loadPicture(dir.file(name));
    ASSERT_EQ(p.width, 160) << name;
    ASSERT_EQ(p.height, 120) << name;
    EXPECT_EQ(p.litPixels(), 0) << name << " should be black";
  }
  EXPECT_GT(hosttest::loadPicture(dir.file("f-45.png")).litPixels(), 100) << "frame 45 should show the swarm";
  // Preset 2 (no stored settings): bugs 0..14999 move, the rest stay put.
  const std::string after15 = hosttest::readFile(dir.file("15.tsv")), after16 = hosttest::readFile(dir.file("16.tsv"));
  EXPECT_EQ(distinctPositions(after15, 0, 40000), 1u) << "no bug moved in 15 frames";
  EXPECT_GT(distinctPositions(after16, 0, 15000), 100u) << "the active bugs stepped on the 16th frame";
  EXPECT_EQ(distinctPositions(after16, 15000, 40000), 1u);
}

TEST_F(HostHeadless, TestPatternIsBlackUntilThe16thFrame) { expectBlackUntilThe16th("test", *this, dir); }

TEST_F(HostHeadless, PhotographIsBlackUntilThe16thFrame) {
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
      const int hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
      coloured += hi - lo > 40;
    }
  EXPECT_GT(coloured, 200);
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
  EXPECT_GT(p.litPixels(), 500) << "the swarm shows";
  long translucent = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) translucent += p.at(x, y)[3] != 255;
  EXPECT_EQ(translucent, 0) << "of " << p.width * p.height << " pixels";
}

TEST_F(HostHeadless, TheSameSeedGivesTheSamePicturesAnotherSeedOthers) {
  auto shot = [&](const char* seed, const char* name) {
    hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "160x120", "--frames", "40", "--seed", seed,
                     "--output", at(name)});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return hosttest::readFile(at(name));
  };
  const std::string a = shot("7", "a.png"), b = shot("7", "b.png"), c = shot("8", "c.png");
  ASSERT_GT(a.size(), 100u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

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
      const bool differs = std::memcmp(plain.at(x, y), withFps.at(x, y), 3) != 0;
      (x < 110 && y > 240 - 30 ? inCorner : elsewhere) += differs;
    }
  EXPECT_GT(inCorner, 200);
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(HostHeadless, RecordsAWebMWithEveryFrame) {
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "96x72", "--frames", "30", "--record",
                   at("swarm.webm"), "--output", at("last.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  gst_init(nullptr, nullptr);
  GError* err = nullptr;
  GstElement* pipe = gst_parse_launch(
      "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false", &err);
  ASSERT_TRUE(pipe) << (err ? err->message : "");
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  g_object_set(src, "location", at("swarm.webm").c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  int frames = 0, width = 0;
  GstClockTime lastPts = 0;
  while (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(s), 0), "width", &width);
    lastPts = GST_BUFFER_PTS(gst_sample_get_buffer(s));
    ++frames;
    gst_sample_unref(s);
  }
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(lastPts, 29 * GST_SECOND / 40);  // 40 frames a second
  EXPECT_TRUE(hosttest::fileExists(at("last.png")));
}

TEST_F(HostHeadless, DumpsTheWholeSwarm) {
  hosttest::Run r = glimvex({"--headless", "--camera", "test", "--size", "96x72", "--frames", "20", "--dump-swarm",
                   at("swarm.tsv")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::istringstream in(hosttest::readFile(at("swarm.tsv")));
  std::string line;
  int rows = 0;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("frames\tnumber\t", 0), 0u) << line;
  while (std::getline(in, line)) ++rows;
  EXPECT_EQ(rows, 40000);
}

// Column `name` of bug `id`'s row in a dump.
std::string dumpField(const std::string& dump, int id, const std::string& name) {
  std::istringstream in(dump);
  std::string header, line, cell;
  std::getline(in, header);
  int column = 0;
  std::istringstream h(header);
  while (std::getline(h, cell, '\t') && cell != name) ++column;
  for (int i = 0; i <= id; ++i) std::getline(in, line);
  std::istringstream row(line);
  for (int i = 0; i <= column; ++i) std::getline(row, cell, '\t');
  return cell;
}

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
  EXPECT_NE(dumpField(many, 39999, "p.x"), dumpField(many, 20000, "p.x"));
  EXPECT_NE(dumpField(few, 10, "p.x"), dumpField(few, 20000, "p.x"));
  // Nothing was stored.
  EXPECT_FALSE(hosttest::fileExists(dir.file("config/glimvex/org.glimvex.GlimvexSaver.conf")));
}

TEST_F(HostHeadless, NoCameraGivesTheNoCameraPicture) {
  hosttest::Run r = glimvex({"--headless", "--camera", at("no-such-camera.png"), "--size", "240x180", "--frames", "3",
                   "--output", at("nocam.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("No Camera! we init noCamView"), std::string::npos) << r.err;
  Picture shot = hosttest::loadPicture(at("nocam.png"));
  Picture expected = hosttest::loadPicture(hosttest::sourceDir() + "/resources/noCam.png");
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(shot.width, 240);
  // Stretched over the whole frame, as drawn by GL: close to a plain scaling.
  EXPECT_LT(hosttest::meanDifference(shot, expected.scaled(240, 180)), 12.0);
  EXPECT_GT(shot.litPixels(), 240 * 180 / 2);
}

TEST_F(HostHeadless, EveryFrameOrOnlyTheLast) {
  ASSERT_EQ(glimvex({"--headless", "--camera", "test", "--size", "64x48", "--frames", "4", "--output",
                     at("all-%d.png")})
                .exitStatus,
            0);
  EXPECT_EQ(hosttest::listFolder(dir.path()),
            (std::vector<std::string>{"all-1.png", "all-2.png", "all-3.png", "all-4.png"}));
}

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
  const Case cases[] = {
      {{"--no-such-option"}, "glimvex: unknown option '--no-such-option'"},
      {{"--detail", "9"}, "glimvex: option --detail expects a level from 0 to 4, not '9'"},
      {{"-sprite", "hexagon"}, "glimvex: option --sprite expects c0, circle or square, not 'hexagon'"},
      {{"--window-id", "0xnothex"}, "glimvex: option --window-id"},
      {{"--headless", "--output", "x-%s.png"}, "glimvex: option --output expects a PNG file name"},
      {{"--headless"}, "glimvex: option --headless needs --output, --record or --dump-swarm"},
      {{"--seed"}, "glimvex: option --seed needs a value"},
      {{"-delay", "soon"}, "glimvex: option --delay expects microseconds from 0 to 10000000, not 'soon'"},
      {{"-visual", "sparkly"}, "glimvex: option --visual expects a visual"},
  };
  for (const Case& c : cases) {
    hosttest::Run r = glimvex(c.args);
    EXPECT_EQ(r.exitStatus, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    // One line with the problem and one with the hint, not the whole usage.
    const size_t eol = r.err.find('\n');
    ASSERT_NE(eol, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(eol + 1), "Try 'glimvex --help' for more information.\n") << r.err;
    EXPECT_EQ(r.err.find("initing GlimvexView"), std::string::npos);
  }
  hosttest::Run env = runGlimvex({}, hosttest::environmentFor(dir, false, {{"XSCREENSAVER_WINDOW", "window-7"}}));
  EXPECT_EQ(env.exitStatus, 2);
  EXPECT_EQ(env.err.rfind("glimvex: $XSCREENSAVER_WINDOW expects a window id", 0), 0u) << env.err;
  EXPECT_NE(env.err.find("\nTry 'glimvex --help' for more information.\n"), std::string::npos) << env.err;
}

TEST_F(HostHeadless, AnInterruptedRunStopsAtOnceAndLeavesNoHalfFiles) {
  hosttest::Running r({"--headless", "--camera", "test", "--size", "64x48", "--frames", "1000000", "--record",
                       at("long.webm"), "--output", at("long.png")},
                      hosttest::environmentFor(dir, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(r.pid(), SIGTERM);
  int status = 0;
  ASSERT_TRUE(r.waitExit(2, &status)) << "still running a while after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(r.err().find("interrupted"), std::string::npos) << r.err();
  EXPECT_TRUE(hosttest::listFolder(dir.path()).empty()) << testing::PrintToString(hosttest::listFolder(dir.path()));
}

TEST_F(HostHeadless, HelpAndVersion) {
  hosttest::Run help = glimvex({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("usage: glimvex", 0), 0u);
  hosttest::Run version = glimvex({"-version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out.rfind("glimvex ", 0), 0u) << version.out;
}

TEST_F(HostHeadless, AutoWithoutADisplayRendersAPictureAndSaysWhere) {
  hosttest::Run r = glimvex({"--auto", "--camera", "test", "--size", "64x48", "--frames", "40", "--output", at("auto.png")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find(at("auto.png")), std::string::npos) << r.out;
  EXPECT_GT(hosttest::loadPicture(at("auto.png")).litPixels(), 0);
}

}  // namespace
