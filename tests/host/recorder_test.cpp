// --record's video: a real GStreamer encoder, read back by a real decoder.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/recorder.h"
#include "support.h"

using glimvex::host::VideoRecorder;

namespace {

std::vector<unsigned char> frame(int w, int h, int n) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<unsigned char>((x + n * 4) & 255);
      p[1] = static_cast<unsigned char>(y * 2);
      p[2] = static_cast<unsigned char>(n * 10);
      p[3] = 255;
    }
  return px;
}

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
  GstElement* pipe = gst_parse_launch(
      "filesrc name=src ! matroskademux ! vp8dec ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false",
      &err);
  if (!pipe) {
    g_clear_error(&err);
    return pb;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  while (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstStructure* st = gst_caps_get_structure(gst_sample_get_caps(s), 0);
    gst_structure_get_int(st, "width", &pb.width);
    gst_structure_get_int(st, "height", &pb.height);
    ++pb.frames;
    gst_sample_unref(s);
  }
  GstBus* bus = gst_element_get_bus(pipe);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  pb.ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return pb;
}

class HostRecorder : public testing::Test {
 protected:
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
    auto px = frame(96, 64, 9);
    ASSERT_TRUE(r->addFrame(px.data(), &why));
  }  // destroyed unfinished
  EXPECT_EQ(hosttest::readFile(path), before);
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"keep.webm"});
}

TEST_F(HostRecorder, AMissingFolderOrAFolderInTheWayIsReportedAtOnce) {
  std::string why;
  EXPECT_FALSE(VideoRecorder::open(dir.file("no/such/folder/v.webm"), 96, 64, 40, &why));
  EXPECT_NE(why.find("no/such/folder"), std::string::npos) << why;
  ASSERT_EQ(mkdir(dir.file("taken.webm").c_str(), 0700), 0);
  EXPECT_FALSE(VideoRecorder::open(dir.file("taken.webm"), 96, 64, 40, &why));
  EXPECT_EQ(why, "cannot write " + dir.file("taken.webm") + ": it is a folder");
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"taken.webm"});
}

TEST_F(HostRecorder, TheVideoIsPrivateWhileRecordedAndGetsTheUsersPermissions) {
  const mode_t old = umask(022);
  std::string why;
  {
    auto r = VideoRecorder::open(dir.file("p.webm"), 96, 64, 40, &why);
    ASSERT_TRUE(r) << why;
    auto px = frame(96, 64, 1);
    ASSERT_TRUE(r->addFrame(px.data(), &why)) << why;
    const std::vector<std::string> during = hosttest::listFolder(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".p.webm.", 0), 0u) << during[0];
    struct stat temp {};
    ASSERT_EQ(stat(dir.file(during[0]).c_str(), &temp), 0);
    EXPECT_EQ(temp.st_mode & 0777, 0600u);
    ASSERT_TRUE(r->finish(&why)) << why;
  }
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("p.webm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
