// --publish-camera end to end: the real glimvex program publishes into a
// PipeWire of the test's own (session bus, pipewire, WirePlumber), and
// gst-launch-1.0 with pipewiresrc receives in other processes, as a browser
// or OBS would.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <cstring>
#include <algorithm>
#include <thread>

#include "pipewire_session.h"
#include "support.h"

namespace {

using hosttest::Child;
using hosttest::Picture;
using hosttest::PrivatePipeWire;

// Caps fixed to raw video: a consumer left to any caps is never linked.
std::vector<std::string> receiverArgs(const std::string& node, const std::string& format, int frames,
                                      const std::string& folder, const std::string& between = "") {
  std::string line = "pipewiresrc target-object=" + node + (frames > 0 ? " num-buffers=" + std::to_string(frames) : "") +
                     " ! video/x-raw" + (format.empty() ? "" : ",format=" + format) + " ! " + between +
                     "videoconvert ! pngenc ! multifilesink location=" + folder + "/%04d.png";
  std::vector<std::string> args = {"gst-launch-1.0", "-q"};
  std::istringstream words(line);
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

Picture mirrored(const Picture& p) {
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      std::memcpy(&out.rgba[(static_cast<size_t>(y) * p.width + x) * 4], p.at(p.width - 1 - x, y), 4);
  return out;
}

// `inner` in the middle of a black width x height picture.
Picture framed(const Picture& inner, int width, int height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  const int x0 = (width - inner.width) / 2, y0 = (height - inner.height) / 2;
  for (int y = 0; y < inner.height; ++y)
    std::memcpy(&out.rgba[(static_cast<size_t>(y + y0) * width + x0) * 4], inner.at(0, y),
                static_cast<size_t>(inner.width) * 4);
  return out;
}

// A node's props block in pw-dump's output, "" when there is none.
std::string nodeProps(const std::string& dump, const std::string& name) {
  const size_t at = dump.find("\"node.name\": \"" + name + "\"");
  if (at == std::string::npos) return "";
  const size_t open = dump.rfind("\"props\": {", at);
  const size_t close = dump.find('}', at);
  if (open == std::string::npos || close == std::string::npos) return "";
  return dump.substr(open, close - open + 1);
}

class HostPublish : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = PrivatePipeWire::missing();
    if (!missing.empty()) GTEST_SKIP() << "no PipeWire of our own can run here: " << missing;
    gst_init(nullptr, nullptr);
    GstElementFactory* f = gst_element_factory_find("pipewiresink");
    if (!f) GTEST_SKIP() << "GStreamer's PipeWire plug-in is not installed (gstreamer1.0-pipewire)";
    gst_object_unref(f);
    pw = std::make_unique<PrivatePipeWire>();
    ASSERT_TRUE(pw->ready()) << pw->why();
  }

  std::vector<std::string> env(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> all = pw->environment();
    for (const auto& [k, v] : extra) all[k] = v;
    return hosttest::environmentFor(dir, false, all);
  }
  std::unique_ptr<Child> glimvex(const std::vector<std::string>& args, const std::string& errName = "glimvex.err") {
    std::vector<std::string> all = {GLIMVEX_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<Child>(all, env(), dir.file("glimvex.out"), dir.file(errName));
  }
  std::unique_ptr<Child> receiver(const std::vector<std::string>& args, const std::string& name) {
    return std::make_unique<Child>(args, pw->fullEnvironment(), "/dev/null", dir.file(name + ".err"));
  }
  std::string folder(const std::string& name) {
    const std::string f = dir.file(name);
    mkdir(f.c_str(), 0700);
    return f;
  }
  std::string err(const std::string& name = "glimvex.err") { return hosttest::readFile(dir.file(name)); }

  hosttest::TempDir dir;
  std::unique_ptr<PrivatePipeWire> pw;
};

// The drawn frames of a headless run from a photograph (every frame written
// as a picture too), and the frames another process received from the
// camera: each received frame is one the view drew, as the format and the
// size make it.
struct Case {
  const char* name;
  const char* format;  // --publish-format, "" for the default (YUY2)
  int publishWidth, publishHeight;
  bool unmirrored;
  double tolerance;  // mean difference per colour sample, 0 for exact
};

class HostPublishFrames : public HostPublish, public testing::WithParamInterface<Case> {};

TEST_P(HostPublishFrames, AReceivedFrameIsAFrameTheViewDrew) {
  const Case& c = GetParam();
  const std::string drawn = folder("drawn"), got = folder("got");
  std::vector<std::string> args = {"--headless", "--camera", hosttest::photograph(), "--size", "160x120", "--seed",
                                   "7", "--frames", "200", "--output", drawn + "/f-%04d.png", "--publish-camera",
                                   "--publish-size", std::to_string(c.publishWidth) + "x" + std::to_string(c.publishHeight)};
  if (*c.format) args.insert(args.end(), {"--publish-format", c.format});
  if (c.unmirrored) args.push_back("--publish-unmirrored");
  auto run = glimvex(args);
  ASSERT_TRUE(pw->waitForNode("Glimvex", true, 30)) << err();
  // From the 40th frame on the swarm covers the picture.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (filesIn(drawn).size() < 40 && run->running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto rx = receiver(receiverArgs("Glimvex", *c.format ? c.format : "YUY2", 30, got), "rx");
  int status = -1;
  ASSERT_TRUE(rx->waitExit(60, &status)) << "the receiver got no frames: " << err("rx");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err("rx");
  ASSERT_TRUE(run->waitExit(120, &status)) << err();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();

  std::vector<Picture> frames;
  for (const std::string& f : filesIn(drawn)) frames.push_back(hosttest::loadPicture(f));
  ASSERT_EQ(frames.size(), 200u);
  const std::vector<std::string> received = filesIn(got);
  ASSERT_EQ(received.size(), 30u) << "frames counted by the receiver";
  // What the camera shows of each drawn frame: unmirrored if asked, scaled
  // into the camera's size with its proportions kept, the rest black.
  const double scale = std::min(double(c.publishWidth) / 160, double(c.publishHeight) / 120);
  const int innerW = static_cast<int>(160 * scale + 0.5), innerH = static_cast<int>(120 * scale + 0.5);
  std::vector<Picture> expected;
  for (const Picture& f : frames) {
    Picture e = c.unmirrored ? mirrored(f) : f;
    if (innerW != 160 || innerH != 120) e = e.scaled(innerW, innerH);
    expected.push_back(framed(e, c.publishWidth, c.publishHeight));
  }
  int compared = 0;
  for (const std::string& r : received) {
    const Picture p = hosttest::loadPicture(r);
    ASSERT_EQ(p.width, c.publishWidth);
    ASSERT_EQ(p.height, c.publishHeight);
    if (p.litPixels() < 100) continue;  // the black frames before the swarm shows match any black frame
    double best = 1e9;
    size_t bestAt = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const double d = hosttest::meanDifference(p, expected[i]);
      if (d < best) best = d, bestAt = i;
    }
    EXPECT_LE(best, c.tolerance) << r << " against drawn frame " << bestAt + 1;
    if (c.unmirrored) {
      // Left as the screen shows it, it does not match: the flip is real.
      EXPECT_GT(hosttest::meanDifference(p, frames[bestAt]), best + 1) << r;
    }
    ++compared;
  }
  EXPECT_GE(compared, 10) << "too few frames with the swarm on them";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HostPublishFrames,
    testing::Values(Case{"BGRxExact", "BGRx", 160, 120, false, 0.0},
                    Case{"RGBxUnmirroredExact", "RGBx", 160, 120, true, 0.0},
                    Case{"YUY2LetterboxedOnAWideCamera", "", 320, 120, false, 3.0},
                    Case{"NV12ScaledUp", "NV12", 320, 240, false, 4.0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The node as consumers find it, and its end: a stop ends the run at once,
// with status 0, and the node goes with the program.
TEST_F(HostPublish, TheNodeIsACameraUnderItsNameAndGoesWithTheProgram) {
  auto run = glimvex({"--headless", "--camera", hosttest::photograph(), "--size", "160x120",
                      "--publish-camera=Glimvex Test Cam"});
  ASSERT_TRUE(pw->waitForNode("Glimvex Test Cam", true, 30)) << err();
  const std::string props = nodeProps(pw->dump(), "Glimvex Test Cam");
  EXPECT_NE(props.find("\"media.class\": \"Video/Source\""), std::string::npos) << props;
  EXPECT_NE(props.find("\"media.role\": \"Camera\""), std::string::npos) << props;
  EXPECT_NE(props.find("\"node.description\": \"Glimvex Test Cam\""), std::string::npos) << props;
  EXPECT_NE(err().find("publishing the camera \"Glimvex Test Cam\" on PipeWire, 1280x720 YUY2 at 40 frames/s"),
            std::string::npos)
      << err();
  // Running until stopped: no --frames, nothing to write.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run->running()) << err();
  const auto sent = std::chrono::steady_clock::now();
  kill(run->pid(), SIGTERM);
  int status = -1;
  ASSERT_TRUE(run->waitExit(10, &status));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_LT(took, 1.0) << "a stop is answered within 0.1 s; this much slack is for a busy machine";
  EXPECT_TRUE(pw->waitForNode("Glimvex Test Cam", false, 10)) << "the node stayed after the program ended";
}

// Two consumers at once both get the frames; a third that stalls (it holds
// each frame for half a second) costs the view nothing: every frame is
// drawn and handed over, and the ones the stalled consumer cannot take are
// dropped on the way.
TEST_F(HostPublish, TwoConsumersAtOnceAndOneThatStallsNeverSlowTheView) {
  auto run = glimvex({"--headless", "--camera", hosttest::photograph(), "--size", "160x120", "--frames", "240",
                      "--publish-camera", "--publish-size", "160x120"});
  ASSERT_TRUE(pw->waitForNode("Glimvex", true, 30)) << err();
  const std::string a = folder("a"), b = folder("b");
  auto rxA = receiver(receiverArgs("Glimvex", "YUY2", 20, a), "a");
  auto rxB = receiver(receiverArgs("Glimvex", "YUY2", 20, b), "b");
  int status = -1;
  ASSERT_TRUE(rxA->waitExit(60, &status)) << err("a");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err("a");
  ASSERT_TRUE(rxB->waitExit(60, &status)) << err("b");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err("b");
  EXPECT_EQ(filesIn(a).size(), 20u);
  EXPECT_EQ(filesIn(b).size(), 20u);

  const std::string s = folder("stalled");
  auto stalled = receiver(receiverArgs("Glimvex", "YUY2", 0, s, "identity sleep-time=500000 ! "), "stalled");
  // Stalled for real: it has taken a frame and sits on the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (filesIn(s).empty() && run->running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(filesIn(s).empty()) << err("stalled");
  // 240 frames are 6 s of real time; a view slowed to the stalled
  // consumer's pace would take two minutes.
  ASSERT_TRUE(run->waitExit(60, &status)) << "the view slowed down with the stalled consumer: " << err();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  std::smatch m;
  const std::string log = err();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("camera \"Glimvex\": (\\d+) frames handed over, (\\d+) sent")))
      << log;
  // Each frame goes over while the next is drawn: the last one is never sent.
  EXPECT_EQ(std::stol(m[1]), 239);
  EXPECT_LT(std::stol(m[2]), 239) << "nothing was dropped for the stalled consumer";
}

// The window, full screen and the saver publish what they show, as the command line or
// the settings window's stored switch asks; the camera follows the window's
// own frames, whatever size the window has.
struct WindowCase {
  const char* name;
  std::vector<std::string> args;
  bool storedSwitch;  // host.conf has the switch on
};

class HostPublishWindow : public HostPublish, public testing::WithParamInterface<WindowCase> {};

TEST_P(HostPublishWindow, TheShownPictureIsPublished) {
  const WindowCase& c = GetParam();
  hosttest::PrivateXvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  if (c.storedSwitch) {
    std::filesystem::create_directories(dir.file("config/glimvex"));
    std::ofstream(dir.file("config/glimvex/host.conf")) << "[Camera]\npublishCamera=true\n";
  }
  std::vector<std::string> all = {GLIMVEX_BINARY, "--camera", hosttest::photograph(), "--size", "320x240",
                                  "--publish-size", "320x240", "--publish-format", "BGRx"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  std::map<std::string, std::string> extra = pw->environment();
  extra["DISPLAY"] = x.display();
  Child run(all, hosttest::environmentFor(dir, false, extra), "/dev/null", dir.file("window.err"));
  ASSERT_TRUE(pw->waitForNode("Glimvex", true, 60)) << err("window.err");
  // Once the swarm has spread over the picture.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string got = folder("got");
  auto rx = receiver(receiverArgs("Glimvex", "BGRx", 10, got), "rx");
  int status = -1;
  ASSERT_TRUE(rx->waitExit(60, &status)) << err("rx");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err("rx");
  const std::vector<std::string> frames = filesIn(got);
  ASSERT_EQ(frames.size(), 10u);
  for (const std::string& f : frames) {
    const Picture p = hosttest::loadPicture(f);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_GT(p.litPixels(), 1000) << f << ": the swarm is not on it";
  }
  ASSERT_TRUE(run.running()) << err("window.err");
  kill(run.pid(), SIGTERM);
  ASSERT_TRUE(run.waitExit(10, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err("window.err");
  EXPECT_TRUE(pw->waitForNode("Glimvex", false, 10)) << "the node stayed after the window closed";
}

INSTANTIATE_TEST_SUITE_P(
    FrontEnds, HostPublishWindow,
    testing::Values(WindowCase{"Window", {"--publish-camera"}, false},
                    WindowCase{"FullScreen", {"--fullscreen", "--publish-camera"}, false},
                    WindowCase{"StoredSwitch", {}, true},
                    WindowCase{"Saver", {"--saver", "--publish-camera"}, false},
                    WindowCase{"SaverWithTheStoredSwitch", {"--saver"}, true}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// No PipeWire: one line says so, the run goes on to its end and writes what
// it was asked to, and a stop still ends a run at once. Needs no PipeWire
// installed: that is the machine this is for.
struct Missing {
  const char* name;
  bool noPlugin;  // a GStreamer without the PipeWire plug-in too
  const char* why;
};

class HostPublishWithout : public testing::Test, public testing::WithParamInterface<Missing> {
 protected:
  void SetUp() override { gst_init(nullptr, nullptr); }
  std::string folder(const std::string& name) {
    const std::string f = dir.file(name);
    mkdir(f.c_str(), 0700);
    return f;
  }
  std::string err(const std::string& name) { return hosttest::readFile(dir.file(name)); }
  hosttest::TempDir dir;
};

TEST_P(HostPublishWithout, OneLineAndTheRunGoesOn) {
  const Missing& c = GetParam();
  // A runtime folder without a daemon's socket in it.
  const std::string empty = folder("empty-runtime");
  std::map<std::string, std::string> extra = {
      {"XDG_RUNTIME_DIR", empty}, {"PIPEWIRE_RUNTIME_DIR", empty}, {"PIPEWIRE_REMOTE", "pipewire-0"}};
  GstPlugin* plugin = c.noPlugin ? gst_registry_find_plugin(gst_registry_get(), "pipewire") : nullptr;
  if (plugin) {
    // Every installed plug-in but PipeWire's, in a registry of our own.
    const std::filesystem::path ours = gst_plugin_get_filename(plugin);
    gst_object_unref(plugin);
    const std::string plugins = folder("plugins");
    for (const auto& e : std::filesystem::directory_iterator(ours.parent_path()))
      if (e.path().filename() != ours.filename())
        std::filesystem::create_symlink(e.path(), plugins + "/" + e.path().filename().string());
    extra["GST_PLUGIN_SYSTEM_PATH_1_0"] = plugins;
    extra["GST_PLUGIN_PATH_1_0"] = "";
    extra["GST_REGISTRY_1_0"] = dir.file("registry.bin");
  }
  if (!c.noPlugin) {
    GstElementFactory* f = gst_element_factory_find("pipewiresink");
    if (!f) GTEST_SKIP() << "without GStreamer's PipeWire plug-in this is the NoPlugIn case";
    gst_object_unref(f);
  }
  auto envFor = [&] { return hosttest::environmentFor(dir, false, extra); };
  hosttest::Run r = hosttest::runGlimvex({"--headless", "--camera", hosttest::photograph(), "--size", "64x48",
                                          "--frames", "20", "--output", dir.file("out.png"), "--publish-camera"},
                                         envFor(), 120);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(hosttest::fileExists(dir.file("out.png"))) << r.err;
  int lines = 0;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) {
    if (line.find("publish") == std::string::npos) continue;
    ++lines;
    EXPECT_EQ(line.rfind("glimvex: cannot publish the camera \"Glimvex\": ", 0), 0u) << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    EXPECT_NE(line.find("going on without it"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1) << r.err;

  // Until stopped, and stopped: at once, status 0.
  std::vector<std::string> args = {GLIMVEX_BINARY, "--headless", "--camera", hosttest::photograph(), "--size",
                                   "64x48", "--publish-camera"};
  Child run(args, envFor(), "/dev/null", dir.file("until.err"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (err("until.err").find("cannot publish") == std::string::npos && run.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(run.running()) << err("until.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto sent = std::chrono::steady_clock::now();
  kill(run.pid(), SIGTERM);
  int status = -1;
  ASSERT_TRUE(run.waitExit(10, &status));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err("until.err");
  EXPECT_LT(took, 1.0) << "a stop is answered within 0.1 s; this much slack is for a busy machine";
}

INSTANTIATE_TEST_SUITE_P(
    NoPipeWire, HostPublishWithout,
    testing::Values(Missing{"NoDaemon", false, "no PipeWire daemon answers"},
                    Missing{"NoPlugIn", true, "PipeWire plug-in is not installed (package gstreamer1.0-pipewire)"}),
    [](const testing::TestParamInfo<Missing>& info) { return std::string(info.param.name); });

}  // namespace
