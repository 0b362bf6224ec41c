// Shared helpers of the camera suites: real files made at test time, a
// private preferences folder, the log, a fake V4L2 device.
#pragma once

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "camera/CameraControls.h"
#include "camera/CameraFrame.h"

namespace camtest {

// A private folder for one test, removed with it.
using TempDir = testcommon::TempDir;

// Points XDG_CONFIG_HOME at a temporary folder for the fixture's life.
class ConfigHomeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir dir_;

 private:
  std::string saved_;
  bool hadSaved_ = false;
};

// Collects the log lines for its life.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  int count(const std::string& line) const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

struct Rgb {
  unsigned char r, g, b;
};
// A PNG of the given size whose pixel (x, y), top row 0, is colour(x, y).
void writePng(const std::string& path, int width, int height, const std::function<Rgb(int, int)>& colour);
// Runs a gst-launch style description to the end (for making test media).
void runPipeline(const std::string& description);
// A VP8/WebM clip of `frames` frames at `fps`, scrolling bars (each frame differs).
void writeWebm(const std::string& path, int frames, int fps);

Rgb pixelAt(const unsigned char* frame, int column, int row);
std::vector<unsigned char> bytesOf(CameraFrame& frame);

// A camera's control set with the behaviour of common webcams: the white
// balance temperature is inactive, and refused, while auto white balance is on.
class FakeCameraDevice : public glimvex::CameraControls {
 public:
  static constexpr uint32_t kBrightness = 0x00980900;
  static constexpr uint32_t kContrast = 0x00980901;
  static constexpr uint32_t kAutoWhiteBalance = 0x0098090c;
  static constexpr uint32_t kPowerLine = 0x00980918;
  static constexpr uint32_t kTemperature = 0x0098091a;
  static constexpr uint32_t kAutoExposure = 0x009a0901;

  FakeCameraDevice();
  glimvex::DeviceIdentity identity() const override { return identity_; }
  std::vector<glimvex::CameraControl> queryControls() override;
  std::optional<int32_t> getControl(uint32_t id) override;
  bool setControl(uint32_t id, int32_t value) override;

  glimvex::DeviceIdentity identity_{"uvcvideo", "Fake HD Webcam", "usb-0000:00:14.0-1"};
  std::vector<glimvex::CameraControl> controls_;
  std::map<uint32_t, int32_t> values_;
  std::vector<std::pair<uint32_t, int32_t>> sets_;  // accepted sets, in order
  std::set<uint32_t> refuse_;                       // ids whose sets fail
};

}  // namespace camtest

namespace camtest {

std::vector<char> readFile(const std::string& path);

// A TCP connection over the loopback interface: the pipeline reads the client
// end through an fd:// URI, the test writes (or stops writing, or resets) the
// server end, standing in for a network camera.
class LoopbackStream {
 public:
  LoopbackStream();
  ~LoopbackStream();
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;
  std::string uri() const { return "fd://" + std::to_string(client_); }
  void send(const std::vector<char>& bytes, size_t from, size_t to);
  void reset();   // the peer vanishes: the reader gets "connection reset"
  void finish();  // the peer ends the stream in order

 private:
  int client_ = -1;
  int server_ = -1;
};

}  // namespace camtest
