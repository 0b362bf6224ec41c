/*
 * Gives the camera tests what they run against: a config folder set through the environment, a
 * captured log, pictures and videos made on the spot, a camera held in memory, and a connected
 * pair of TCP sockets. Videos are described as a GStreamer pipeline and run to their end before
 * the call returns. The fake camera keeps control descriptions apart from current values and works
 * out from the values which control is inactive. The socket pair is ready once constructed; the
 * test then sends bytes and ends the stream either in order or by a reset.
 */
#include "support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <cstdlib>
#include <filesystem>

#include "platform/media/gst_util.h"
#include "platform/core/log.h"

namespace camtest {

void ConfigHomeTest::SetUp() {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Tells an unset variable from an empty one, so that TearDown can unset it again.
  hadSaved_ = old != nullptr;
  if (old) saved_ = old;
  setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
}

void ConfigHomeTest::TearDown() {
  if (hadSaved_)
    setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

LogCapture::LogCapture() {
  // The observer holds this object's address, which is why the destructor must take it out again.
  // Lines may come from other threads, hence the lock shared with the two readers below.
  glimvex::setLogObserver([this](const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { glimvex::setLogObserver({}); }

// Returns a copy made under the lock, so the caller can walk it while more lines arrive.
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(m_);
  return lines_;
}

int LogCapture::count(const std::string& line) const {
  std::lock_guard<std::mutex> lock(m_);
  int n = 0;
  for (const auto& l : lines_) n += l == line;
  return n;
}

void writePng(const std::string& path, int width, int height, const std::function<Rgb(int, int)>& colour) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  ASSERT_NE(pb, nullptr);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  // Rows may be padded: at width 5 the pixels take 15 bytes and a row 16, so pixel (2, 1) starts
  // at 16 + 6 = 22.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      guchar* p = px + y * stride + x * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  GError* err = nullptr;
  const bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", &err, nullptr);
  // Released before the assertion, which returns from the function when it fails.
  g_object_unref(pb);
  ASSERT_TRUE(ok) << (err ? err->message : "");
}

void runPipeline(const std::string& description) {
  ASSERT_TRUE(glimvex::gst::ensureInitialised());
  GError* err = nullptr;
  glimvex::gst::Element pipeline(gst_parse_launch(description.c_str(), &err));
  ASSERT_TRUE(pipeline) << (err ? err->message : "");
  // gst_parse_launch can return a pipeline and still set an error, so this is freed on the
  // successful path too.
  if (err) g_error_free(err);
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  glimvex::gst::Bus bus(gst_element_get_bus(pipeline.get()));
  const auto done = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  glimvex::gst::Message msg(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND, done));
  // Stopped before the result is judged, because a failed assertion returns at once and an element
  // must be in the NULL state when it is released. A wait of 30 s without an end or error leaves
  // msg null.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  ASSERT_TRUE(msg);
  ASSERT_EQ(GST_MESSAGE_TYPE(msg.get()), GST_MESSAGE_EOS) << "pipeline failed: " << description;
}

// The video lasts frames / fps seconds: 30 frames at 15 give two.
void writeWebm(const std::string& path, int frames, int fps) {
  runPipeline("videotestsrc num-buffers=" + std::to_string(frames) +
              " pattern=smpte horizontal-speed=16 ! video/x-raw,width=160,height=120,framerate=" +
              std::to_string(fps) + "/1 ! vp8enc deadline=1 ! webmmux ! filesink location=\"" + path + "\"");
}

Rgb pixelAt(const unsigned char* frame, int column, int row) {
  // Four bytes a pixel, of which the fourth is left out of the result.
  const unsigned char* p = frame + row * CameraFrame::bytesPerRow + column * 4;
  return {p[0], p[1], p[2]};
}

std::vector<unsigned char> bytesOf(CameraFrame& frame) {
  return {frame.bitmapData(), frame.bitmapData() + CameraFrame::byteCount};
}

FakeCameraDevice::FakeCameraDevice() {
  using glimvex::CameraControl;
  using glimvex::ControlType;
  auto control = [](uint32_t id, const char* name, ControlType type, int32_t lo, int32_t hi, int32_t step,
                    int32_t def) {
    CameraControl c;
    c.id = id;
    c.name = name;
    c.type = type;
    c.minimum = lo;
    c.maximum = hi;
    c.step = step;
    c.defaultValue = def;
    return c;
  };
  controls_.push_back(control(kBrightness, "Brightness", ControlType::Integer, -64, 64, 1, 0));
  controls_.push_back(control(kContrast, "Contrast", ControlType::Integer, 0, 64, 4, 32));
  controls_.push_back(control(kAutoWhiteBalance, "White Balance, Automatic", ControlType::Boolean, 0, 1, 1, 1));
  CameraControl power = control(kPowerLine, "Power Line Frequency", ControlType::Menu, 0, 2, 1, 1);
  power.menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}};
  controls_.push_back(power);
  controls_.push_back(control(kTemperature, "White Balance Temperature", ControlType::Integer, 2800, 6500, 10, 4600));
  CameraControl exposure = control(kAutoExposure, "Auto Exposure", ControlType::Menu, 0, 3, 1, 3);
  // 0 and 2 lie within the range 0 to 3 but have no entry, so a range check alone would let them
  // through.
  exposure.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};  // a menu with gaps
  controls_.push_back(exposure);
  // White balance starts out automatic, so the temperature is inactive until a test turns that
  // off.
  for (const auto& c : controls_) values_[c.id] = c.defaultValue;
}

std::vector<glimvex::CameraControl> FakeCameraDevice::queryControls() {
  std::vector<glimvex::CameraControl> out = controls_;
  for (auto& c : out)
    if (c.id == kTemperature) c.inactive = values_[kAutoWhiteBalance] == 1;
  return out;
}

std::optional<int32_t> FakeCameraDevice::getControl(uint32_t id) {
  auto it = values_.find(id);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool FakeCameraDevice::setControl(uint32_t id, int32_t value) {
  if (refuse_.count(id) || !values_.count(id)) return false;
  // Refused while white balance is automatic, matching the inactive mark that queryControls sets.
  if (id == kTemperature && values_[kAutoWhiteBalance] == 1) return false;
  for (const auto& c : controls_)
    if (c.id == id && !c.accepts(value)) ADD_FAILURE() << "an unchecked value reached the device: " << value;
  values_[id] = value;
  // Records accepted settings in order; refused ones leave no trace.
  sets_.emplace_back(id, value);
  return true;
}

}  // namespace camtest

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace camtest {

std::vector<char> readFile(const std::string& path) {
  // A file that cannot be opened gives an empty result, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

LoopbackStream::LoopbackStream() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back for the
  // connection below.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    throw std::runtime_error("loopback listen");
  }
  client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The backlog completes this connection before accept is called, so one thread can play both
  // ends.
  if (client_ < 0 || connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(listener);
    throw std::runtime_error("loopback connect");
  }
  server_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (server_ < 0) throw std::runtime_error("loopback accept");
}

LoopbackStream::~LoopbackStream() {
  if (server_ >= 0) close(server_);
  if (client_ >= 0) close(client_);
}

// Sends the half-open range [from, to), cut to the data: 0 to 100 of 60 bytes sends 60. A send may
// take just a part, hence the loop.
void LoopbackStream::send(const std::vector<char>& bytes, size_t from, size_t to) {
  to = std::min(to, bytes.size());
  while (from < to) {
    const ssize_t n = ::send(server_, bytes.data() + from, to - from, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    from += static_cast<size_t>(n);
  }
}

// Closes the sending direction alone: the client still reads what was sent, then sees the end of
// the stream.
void LoopbackStream::finish() { shutdown(server_, SHUT_WR); }

void LoopbackStream::reset() {
  linger abort{1, 0};  // close with RST instead of FIN
  setsockopt(server_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(server_);
  // Keeps the destructor from closing the same number twice.
  server_ = -1;
}

}  // namespace camtest
