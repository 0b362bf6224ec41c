// The real glimvex program against hostile files and a dying X server: a FIFO
// in place of a settings file, a picture that declares billions of pixels,
// SIGTERM at any moment of start-up, the X server killed under it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support.h"

namespace {

namespace fs = std::filesystem;
using hosttest::PrivateXvfb;
using hosttest::Running;
using hosttest::TempDir;

// Polls (bounded) until the run's log holds `text`.
bool waitForLog(Running& r, const std::string& text, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (r.err().find(text) != std::string::npos) return true;
    int status = 0;
    if (r.waitExit(0, &status)) return r.err().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class HostReaders : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir.file("config/glimvex")); }
  void fifoFor(const std::string& name) { ASSERT_EQ(mkfifo(dir.file("config/glimvex/" + name).c_str(), 0600), 0); }
  std::vector<std::string> env() const { return hosttest::environmentFor(dir, false); }
  TempDir dir;
};

constexpr const char* kModuleFile = "org.glimvex.GlimvexSaver.conf";

TEST_F(HostReaders, FifosInPlaceOfTheSettingsFilesNeverHoldStartUp) {
  fifoFor(kModuleFile);
  fifoFor("host.conf");
  const hosttest::Run r = hosttest::runGlimvex(
      {"--headless", "--camera", "test", "--size", "64x48", "--frames", "2", "--output", dir.file("f.png")}, env(), 60);
  ASSERT_EQ(r.exitStatus, 0) << "did not finish: " << r.err;
  EXPECT_NE(r.err.find("Ignoring settings file " + dir.file("config/glimvex/") + kModuleFile + ": is a FIFO"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(dir.file("f.png")));
}

TEST_F(HostReaders, SigtermEndsEveryStageOfStartUp) {
  fifoFor(kModuleFile);
  fifoFor("host.conf");
  const bool haveXvfb = system("command -v Xvfb >/dev/null") == 0;
  PrivateXvfb x;  // the window front end's start-up too
  // At once, while the settings are read, once the camera runs; headless and in
  // a window.
  for (const bool window : {false, true}) {
    if (window && (!haveXvfb || x.display().empty())) continue;
    for (const char* stage : {"", "initing GlimvexView", "Pixels per Bug"}) {
      SCOPED_TRACE(window ? "window" : "headless");
      const std::vector<std::string> args =
          window ? std::vector<std::string>{"--camera", "test"}
                 : std::vector<std::string>{"--headless", "--camera", "test",     "--size",         "64x48",
                                            "--frames",   "1000000",  "--output", dir.file("g.png")};
      Running r(args, window ? hosttest::environmentFor(dir, false, {{"DISPLAY", x.display()}}) : env());
      if (*stage) {
        ASSERT_TRUE(waitForLog(r, stage)) << stage << ": " << r.err();
      }
      kill(r.pid(), SIGTERM);
      int status = 0;
      ASSERT_TRUE(r.waitExit(20, &status)) << "still running after SIGTERM at \"" << stage << "\": " << r.err();
      // Headless runs say "interrupted" and exit 1, the window ends with 0.
      EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) <= 1) ||
                  (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
          << stage << ": " << status;
    }
  }
}

TEST_F(HostReaders, AStillThatDeclaresTooManyPixelsIsRefusedWithAMessage) {
  const std::string bomb = hosttest::sourceDir() + "/tests/fuzz/corpus/image/bomb-30000x30000.png";
  const hosttest::Run r = hosttest::runGlimvex(
      {"--headless", "--camera", bomb, "--size", "64x48", "--frames", "1", "--output", dir.file("b.png")}, env(), 60);
  EXPECT_NE(r.exitStatus, -1) << r.err;
  EXPECT_NE(r.err.find("30000x30000 pixels, more than the 64 megapixels allowed"), std::string::npos) << r.err;
}

TEST_F(HostReaders, AKilledXServerIsReportedEveryTime) {
  if (system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
  for (int run = 0; run < 3; ++run) {
    PrivateXvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Running r({"--camera", "test"}, hosttest::environmentFor(dir, false, {{"DISPLAY", x.display()}}));
    ASSERT_TRUE(waitForLog(r, "Pixels per Bug")) << r.err();
    x.kill();
    int status = 0;
    ASSERT_TRUE(r.waitExit(20, &status)) << "still running without its X server";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(r.err().find("glimvex: lost the connection to the X server"), std::string::npos) << r.err();
  }
}

// A network source that accepts the connection and never sends: given with
// --camera and stored in host.conf, the window answers SIGTERM at once at
// any moment of its start-up (the source opens in the background).
TEST_F(HostReaders, ASilentNetworkSourceNeverHoldsAStop) {
  if (system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
  PrivateXvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // The kernel completes the connections in the listen queue; nobody answers.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 16), 0);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string uri = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/camera";
  for (const bool stored : {false, true}) {
    std::filesystem::remove(dir.file("config/glimvex/host.conf"));
    if (stored) std::ofstream(dir.file("config/glimvex/host.conf")) << "[Camera]\nsource=" << uri << "\n";
    for (const double at : {0.5, 2.0, 3.8}) {
      SCOPED_TRACE(std::string(stored ? "stored" : "--camera") + " at " + std::to_string(at) + " s");
      Running r(stored ? std::vector<std::string>{} : std::vector<std::string>{"--camera", uri},
                hosttest::environmentFor(dir, false, {{"DISPLAY", x.display()}}));
      std::this_thread::sleep_for(std::chrono::duration<double>(at));
      const auto t = std::chrono::steady_clock::now();
      kill(r.pid(), SIGTERM);
      int status = 0;
      ASSERT_TRUE(r.waitExit(20, &status)) << r.err();
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      // 0.1 s on a quiet machine; room for a loaded one.
      EXPECT_LT(took, 1.0) << r.err();
      EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                  (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
          << status;
    }
  }
  close(server);
}

}  // namespace
