// --record's video: a real GStreamer encoder, read back by a real decoder.
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "host/recorder.h"
#include "platform/core/output_file.h"
#include "support.h"

using glimvex::host::VideoRecorder;

namespace {

// Makes VideoRecorder write short videos of generated 96 x 64 pictures and checks what ends up on
// disk. frame() builds a picture from its index alone, record() takes frames 0, 1, 2 and so on
// through open, addFrame and finish, and play(), containerAndCodec() and decodedFrames() read the
// file back through pipelines of their own. The failure tests drive the recorder by hand, because
// they stop it halfway or break its output. Some tests change process-wide state (umask, signal
// handling, a size limit), so they must not share the process with tests running at the same time.
std::vector<unsigned char> frame(int w, int h, int n) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // The red ramp moves 4 pixels to the left per frame and wraps at 256: x = 95 in frame 40
      // gives 255, x = 96 would give 0.
      p[0] = static_cast<unsigned char>((x + n * 4) & 255);
      p[1] = static_cast<unsigned char>(y * 2);
      // Blue tells the frames apart until the cast wraps: frame 25 gives 250, frame 26 gives 260,
      // stored as 4.
      p[2] = static_cast<unsigned char>(n * 10);
      p[3] = 255;
    }
  return px;
}

// Stops at the first step that fails and leaves that step's message in why. The recorder is
// destroyed on return, so a failed addFrame also abandons the video.
bool record(const std::string& path, int frames, std::string* why) {
  auto r = VideoRecorder::open(path, 96, 64, 40, why);
  if (!r) return false;
  for (int i = 0; i < frames; ++i) {
    auto px = frame(96, 64, i);
    if (!r->addFrame(px.data(), why)) return false;
  }
  return r->finish(why);
}

struct Playback {
  int frames = 0;
  int width = 0;
  int height = 0;
  bool ok = false;
};

// Decodes the whole file as fast as it goes, counting pictures.
Playback play(const std::string& path) {
  Playback pb;
  GError* err = nullptr;
  // With sync=false the sink hands over pictures as they are decoded, without waiting for their
  // timestamps.
  GstElement* pipe = gst_parse_launch(
      "filesrc name=src ! matroskademux ! vp8dec ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false",
      &err);
  if (!pipe) {
    g_clear_error(&err);
    return pb;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  // Set as a property and not written into the pipeline text, where a space or quote in the path
  // would need escaping.
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  // Blocks for each picture; null means the stream has ended, and the bus then tells whether it
  // ended well.
  while (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    // The caps belong to the sample, so they are read before it is released. Width and height end
    // up as those of the last picture.
    GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(s), 0);
    gst_structure_get_int(st, "width", &pb.width);
    gst_structure_get_int(st, "height", &pb.height);
    ++pb.frames;
    gst_sample_unref(s);
  }
  GstBus* bus = gst_element_get_bus(pipe);
  // Takes the first end-of-stream or error message and drops others on the way. After 5 seconds
  // without either, msg is null and ok stays false, however many pictures were counted.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  pb.ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference goes.
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return pb;
}

class HostRecorder : public testing::Test {
 protected:
  // Needed by the helpers here that build pipelines directly. It runs before each test; calls
  // after the first do nothing.
  void SetUp() override { gst_init(nullptr, nullptr); }
  hosttest::TempDir dir;
};

TEST_F(HostRecorder, WritesAVideoThatPlaysEveryFrame) {
  const std::string path = dir.file("v.webm");
  std::string why;
  ASSERT_TRUE(record(path, 23, &why)) << why;
  Playback pb = play(path);
  EXPECT_TRUE(pb.ok);
  EXPECT_EQ(pb.frames, 23);
  EXPECT_EQ(pb.width, 96);
  EXPECT_EQ(pb.height, 64);
  // Only the finished video is left, under its own name.
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"v.webm"});
}

TEST_F(HostRecorder, TheSameFramesGiveTheSameBytes) {
  std::string why;
  ASSERT_TRUE(record(dir.file("a.webm"), 12, &why)) << why;
  ASSERT_TRUE(record(dir.file("b.webm"), 12, &why)) << why;
  const std::string a = hosttest::readFile(dir.file("a.webm"));
  // Two empty files would compare equal too, so the size is checked first.
  EXPECT_GT(a.size(), 100u);
  EXPECT_EQ(a, hosttest::readFile(dir.file("b.webm")));
}

TEST_F(HostRecorder, AnAbandonedVideoLeavesNothingAndKeepsTheOldFile) {
  const std::string path = dir.file("keep.webm");
  std::string why;
  ASSERT_TRUE(record(path, 3, &why)) << why;
  const std::string before = hosttest::readFile(path);
  {
    auto r = VideoRecorder::open(path, 96, 64, 40, &why);
    ASSERT_TRUE(r) << why;
    // Picture 9 is not among the old file's pictures 0 to 2, so writing it through to the old file
    // would change the bytes compared below.
    auto px = frame(96, 64, 9);
    ASSERT_TRUE(r->addFrame(px.data(), &why));
  }  // destroyed unfinished
  EXPECT_EQ(hosttest::readFile(path), before);
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"keep.webm"});
}

TEST_F(HostRecorder, AMissingFolderOrAFolderInTheWayIsReportedAtOnce) {
  std::string why;
  // open itself has to fail here: no frame is ever offered.
  EXPECT_FALSE(VideoRecorder::open(dir.file("no/such/folder/v.webm"), 96, 64, 40, &why));
  EXPECT_NE(why.find("no/such/folder"), std::string::npos) << why;
  ASSERT_EQ(mkdir(dir.file("taken.webm").c_str(), 0700), 0);
  EXPECT_FALSE(VideoRecorder::open(dir.file("taken.webm"), 96, 64, 40, &why));
  EXPECT_EQ(why, "cannot write " + dir.file("taken.webm") + ": it is a folder");
  // The folder made above is the only entry, so neither failed open left a temporary file behind.
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"taken.webm"});
}

// The descriptors of this process open on a nameless file in `folder`.
std::vector<std::string> unnamedFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& fd : hosttest::listFolder("/proc/self/fd")) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + fd;
    // readlink adds no terminating zero, so the length it returns is what bounds the string below.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // Linux shows a file made without a name as "<folder>/#<inode> (deleted)". rfind from position
    // 0 is a prefix test, so folder must be spelled as the kernel spells it, with no symbolic link
    // in it. A descriptor closed since the listing gives n = -1 and is passed over.
    if (n > 0 && std::string(target, n).rfind(folder + "/#", 0) == 0) found.push_back(link);
  }
  return found;
}

TEST_F(HostRecorder, TheVideoIsPrivateWhileRecordedAndGetsTheUsersPermissions) {
  // The mask is in force from before open until after finish, so the expected mode does not depend
  // on who runs the test: 0666 without 022 is 0644.
  const mode_t old = umask(022);
  std::string why;
  {
    auto r = VideoRecorder::open(dir.file("p.webm"), 96, 64, 40, &why);
    ASSERT_TRUE(r) << why;
    auto px = frame(96, 64, 1);
    ASSERT_TRUE(r->addFrame(px.data(), &why)) << why;
    // Under no name at all while it is recorded, and private.
    EXPECT_TRUE(hosttest::listFolder(dir.path()).empty());
    const std::vector<std::string> open = unnamedFilesIn(dir.path());
    ASSERT_EQ(open.size(), 1u);
    struct stat temp {};
    // stat follows the /proc link to the open file itself, which no path in the folder leads to.
    ASSERT_EQ(stat(open[0].c_str(), &temp), 0);
    EXPECT_EQ(temp.st_mode & 0777, 0600u);
    ASSERT_TRUE(r->finish(&why)) << why;
  }
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("p.webm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// What a file holds, by its first bytes ("video/webm", "video/quicktime", ...),
// and the caps of its first video stream as parsebin finds it.
std::pair<std::string, std::string> containerAndCodec(const std::string& path) {
  std::pair<std::string, std::string> found;
  // Type finding gets only the start of the file, at most 64 KiB.
  const std::string head = hosttest::readFile(path).substr(0, 64 * 1024);
  GstCaps* caps = gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8*>(head.data()), head.size(),
                                                nullptr);
  if (caps) {
    found.first = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
  }
  // parsebin splits the container but does not decode, so the caps that reach the sink still name
  // the codec.
  GstElement* pipe = gst_parse_launch("filesrc name=src ! parsebin ! appsink name=out sync=false", nullptr);
  if (!pipe) return found;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  // Returns null at the end of the stream or after 10 seconds. The codec then stays empty and the
  // caller's comparison fails, where a plain pull could hang.
  if (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    found.second = gst_structure_get_name(gst_caps_get_structure(gst_sample_get_caps(s), 0));
    gst_sample_unref(s);
  }
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return found;
}

// Frames a file decodes to (any container, any codec).
int decodedFrames(const std::string& path) {
  GstElement* pipe = gst_parse_launch("filesrc name=src ! decodebin ! videoconvert ! appsink name=out sync=false",
                                      nullptr);
  if (!pipe) return -1;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  int frames = 0;
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    ++frames;
    gst_sample_unref(s);
  }
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return frames;
}

TEST_F(HostRecorder, TheNameSaysTheFormat) {
  struct Case {
    const char* name;
    const char* container;
    const char* codec;
  };
  // The upper-case name checks that the case of the extension does not matter.
  const Case cases[] = {
      {"v.webm", "video/webm", "video/x-vp8"},
      {"v.MKV", "video/x-matroska", "video/x-vp8"},
      {"v.mp4", "video/quicktime", "video/x-h264"},
  };
  for (const Case& c : cases) {
    std::string why;
    ASSERT_TRUE(record(dir.file(c.name), 12, &why)) << c.name << ": " << why;
    EXPECT_EQ(containerAndCodec(dir.file(c.name)), std::make_pair(std::string(c.container), std::string(c.codec)))
        << c.name;
    EXPECT_EQ(decodedFrames(dir.file(c.name)), 12) << c.name;
  }
  std::string why;
  EXPECT_FALSE(VideoRecorder::open(dir.file("v.avi"), 96, 64, 40, &why));
  EXPECT_EQ(why, "cannot write " + dir.file("v.avi") + ": videos are WebM (.webm), Matroska (.mkv) or MP4 (.mp4)");
  // A name without an extension falls back to WebM, and a dot in a folder's name is no extension.
  // In the last name the final .gif decides, not the .webm before it.
  EXPECT_EQ(glimvex::host::videoFormatFor("pipe"), glimvex::host::VideoFormat::WebM);
  EXPECT_EQ(glimvex::host::videoFormatFor("a.b/c"), glimvex::host::VideoFormat::WebM);
  EXPECT_FALSE(glimvex::host::videoFormatFor("c.webm.gif"));
}

// A pipe whose reader never reads: ours to read, the recorder's as /dev/fd/N.
struct StalledPipe {
  StalledPipe() {
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The kernel may round the size up, and fcntl returns the size it chose. A small pipe fills
    // after little video.
    EXPECT_GT(fcntl(ends[0], F_SETPIPE_SZ, 4096), 0);
  }
  ~StalledPipe() {
    // An end the test has closed itself is set to -1 and skipped, since its number may belong to
    // another file by then.
    for (int fd : ends)
      if (fd >= 0) close(fd);
  }
  std::string writer() const { return "/dev/fd/" + std::to_string(ends[1]); }
  // Until no write could go in: the writer is waiting for us now.
  void waitFull() const {
    // A timeout of 0 makes poll only look. The read end must still be open: once it is closed,
    // poll reports an error on the writer each time and the loop would not end.
    pollfd room{ends[1], POLLOUT, 0};
    while (poll(&room, 1, 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int ends[2] = {-1, -1};
};

TEST_F(HostRecorder, AStreamWhoseReaderStallsAndThenGoesEndsWithAnError) {
  signal(SIGPIPE, SIG_IGN);  // as the program: a reader gone is an error to report
  StalledPipe pipe;
  std::string why;
  // Declared after the pipe and so destroyed before it, while the write end is still open.
  auto r = VideoRecorder::open(pipe.writer(), 96, 64, 40, &why);
  ASSERT_TRUE(r) << why;
  bool added = true;
  // The producer needs a thread of its own because addFrame may block on the full pipe. added and
  // why belong to it until join, and the main thread reads them only after that. The frame limit
  // ends the loop should no write ever fail.
  std::thread producer([&] {
    for (int frames = 0; added && frames < 100000; ++frames) {
      auto px = frame(96, 64, frames);
      added = r->addFrame(px.data(), &why);
    }
  });
  // Full first, closed second: the recorder then meets the loss of its reader while it is being
  // held up.
  pipe.waitFull();
  close(pipe.ends[0]);  // the reader goes
  pipe.ends[0] = -1;
  producer.join();
  EXPECT_FALSE(added);
  EXPECT_EQ(why, "cannot write " + pipe.writer() + ": its reader went away (Broken pipe)");
  // A recorder whose stream has failed must not report success at the end.
  EXPECT_FALSE(r->finish(&why));
}

TEST_F(HostRecorder, AFileTooLargeForTheSystemNamesTheFile) {
  // A size limit stands in for a full disk: the same write error, on a file
  // of our own. SIGXFSZ would end the test; the program ignores it too.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be put back without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string why;
  auto r = VideoRecorder::open(dir.file("big.webm"), 96, 64, 40, &why);
  ASSERT_TRUE(r) << why;
  bool ok = true;
  for (int i = 0; i < 400 && ok; ++i) {
    auto px = frame(96, 64, i * 7);
    ok = r->addFrame(px.data(), &why);
  }
  // Data held back by the encoder may reach the file only at the end, so the error may first show
  // in finish.
  if (ok) ok = r->finish(&why);
  // Put back before the checks, as the limit covers every file this process writes.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "cannot write " + dir.file("big.webm") + ": File too large");
  // The folder is looked at once the recorder is gone, to see what a failed recording leaves for
  // the user.
  r.reset();
  EXPECT_TRUE(hosttest::listFolder(dir.path()).empty());
}

}  // namespace
