// The frames between the copies (camera/camera_share.h): what an owner sends,
// what a reader accepts, and that neither ever waits for the other. The
// reader is fed by a peer the test plays, speaking the protocol wrongly in
// every way that matters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "camera/camera_share.h"
#include "platform/media/gst_util.h"
#include "support.h"

namespace {

using glimvex::Receipt;
using glimvex::SharedFrameHeader;

// One 64x48 picture at two bytes a pixel, as in YUY2: 6144 bytes. It has to stay above 4096, the
// file size limit under which two tests below expect the reservation of a frame to fail.
constexpr size_t kBytes = 64 * 48 * 2;

// Bytes step by 7 and wrap at 256: seed 3 gives 3, 10, 17, and at index 37 it gives 262 - 256 = 6.
// As 7 is odd, 256 bytes in a row all differ, so a shifted copy does not compare equal.
std::vector<unsigned char> pattern(size_t bytes, unsigned char seed) {
  std::vector<unsigned char> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<unsigned char>(seed + i * 7);
  return v;
}

// Makes a memfd of exactly `size` bytes that begins with `data`; where `size` is larger, the rest
// reads as zeros. The caller owns the descriptor, and -1 means that sizing or writing failed.
int memfdOf(const std::vector<unsigned char>& data, size_t size, int seals) {
  const int fd = memfd_create("test-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
  if (!data.empty() && pwrite(fd, data.data(), std::min(size, data.size()), 0) < 0) return -1;
  // Sealing comes last: the write seal would make the pwrite above fail, and the grow seal the
  // ftruncate.
  if (seals) fcntl(fd, F_ADD_SEALS, seals);
  return fd;
}

// With these, neither the length nor the content can change after sending, and the set of seals
// itself is final.
constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Sends `body` with the descriptors `fds` on `socket`.
void sendWith(int socket, const void* body, size_t size, const std::vector<int>& fds) {
  iovec iov{const_cast<void*>(body), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // CMSG_SPACE counts the padding after the data, so the buffer is large enough for the header and
  // the descriptors as the kernel lays them out.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<size_t>(fds.size(), 1)));
  if (!fds.empty()) {
    msg.msg_control = control.data();
    // Set before CMSG_FIRSTHDR, which returns null while the length is smaller than one control
    // header.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // The kernel works out the number of descriptors from this length, so it must leave out the
    // padding. For one descriptor on 64-bit Linux CMSG_LEN gives 20 and CMSG_SPACE 24; the latter
    // would announce a second descriptor.
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  // The kernel takes its own references to the descriptors, so the caller's stay open and remain
  // the caller's to close. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
  // that ends the test program.
  ASSERT_EQ(sendmsg(socket, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(size)) << std::strerror(errno);
}

// The size claimed here is independent of the descriptor sent along, which lets a case claim one
// length and send another.
SharedFrameHeader header(uint64_t bytes) { return {glimvex::kSharedFrameMagic, glimvex::kSharedFrameVersion, 1, bytes}; }

// A connected pair that keeps message boundaries: one send arrives as one message, so a short or
// long header cannot run into the next one. A test that closes an end early sets it to -1, for
// which close merely fails.
struct Pair {
  int owner = -1, reader = -1;
  Pair() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    owner = fds[0];
    reader = fds[1];
  }
  ~Pair() {
    close(owner);
    close(reader);
  }
};

// F_GETFD fails on a number that is not open. Descriptors from 1024 up are not counted.
int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

TEST(SharedFrames, AReaderRefusesEveryMalformedMessageAndTakesASoundOne) {
  const auto good = pattern(kBytes, 3);
  struct Case {
    const char* name;
    std::function<void(int owner)> send;
    Receipt expected;
  };
  const Case cases[] = {
      {"a sound frame", [&](int s) { auto h = header(kBytes); sendWith(s, &h, sizeof h, {memfdOf(good, kBytes, kAllSeals)}); },
       Receipt::Frame},
      {"garbage", [&](int s) { sendWith(s, "hello, reader", 13, {}); }, Receipt::Malformed},
      {"a header cut short", [&](int s) { auto h = header(kBytes); sendWith(s, &h, sizeof h - 1, {memfdOf(good, kBytes, kAllSeals)}); },
       Receipt::Malformed},
      {"a message longer than a header", [&](int s) {
         // The message starts with a sound header and carries a sound frame; the eight bytes
         // behind it are what must get it refused.
         char big[sizeof(SharedFrameHeader) + 8] = {};
         auto h = header(kBytes);
         std::memcpy(big, &h, sizeof h);
         sendWith(s, big, sizeof big, {memfdOf(good, kBytes, kAllSeals)});
       }, Receipt::Malformed},
      {"another magic", [&](int s) { auto h = header(kBytes); h.magic ^= 1; sendWith(s, &h, sizeof h, {memfdOf(good, kBytes, kAllSeals)}); },
       Receipt::Malformed},
      {"a frame of zero bytes", [&](int s) { auto h = header(0); sendWith(s, &h, sizeof h, {memfdOf({}, 0, kAllSeals)}); },
       Receipt::Malformed},
      {"a frame larger than the pictures", [&](int s) { auto h = header(uint64_t{1} << 40); sendWith(s, &h, sizeof h, {memfdOf(good, kBytes, kAllSeals)}); },
       Receipt::Malformed},
      {"no descriptor", [&](int s) { auto h = header(kBytes); sendWith(s, &h, sizeof h, {}); }, Receipt::Malformed},
      {"two descriptors", [&](int s) {
         auto h = header(kBytes);
         sendWith(s, &h, sizeof h, {memfdOf(good, kBytes, kAllSeals), memfdOf(good, kBytes, kAllSeals)});
       }, Receipt::Malformed},
      {"more descriptors than a frame can carry", [&](int s) {
         auto h = header(kBytes);
         std::vector<int> many;
         // Each descriptor alone would be a sound frame, so the number of them is what is wrong.
         for (int i = 0; i < 12; ++i) many.push_back(memfdOf(good, kBytes, kAllSeals));
         sendWith(s, &h, sizeof h, many);
       }, Receipt::Malformed},
      {"a pipe", [&](int s) {
         int p[2];
         ASSERT_EQ(pipe(p), 0);
         auto h = header(kBytes);
         sendWith(s, &h, sizeof h, {p[0]});
         close(p[1]);
       }, Receipt::Malformed},
      {"an unsealed frame", [&](int s) { auto h = header(kBytes); sendWith(s, &h, sizeof h, {memfdOf(good, kBytes, 0)}); },
       Receipt::Malformed},
      {"a frame that can still shrink", [&](int s) {
         auto h = header(kBytes);
         // Without the shrink seal the sender could cut the file while the reader has it mapped,
         // and touching the lost pages raises SIGBUS.
         sendWith(s, &h, sizeof h, {memfdOf(good, kBytes, F_SEAL_WRITE | F_SEAL_GROW)});
       }, Receipt::Malformed},
      {"a frame shorter than it says", [&](int s) { auto h = header(kBytes); sendWith(s, &h, sizeof h, {memfdOf(good, kBytes / 2, kAllSeals)}); },
       Receipt::Malformed},
      {"a frame longer than it says", [&](int s) { auto h = header(kBytes); sendWith(s, &h, sizeof h, {memfdOf(good, kBytes * 2, kAllSeals)}); },
       Receipt::Malformed},
      {"a regular file that is not a memfd", [&](int s) {
         camtest::TempDir dir;
         const int fd = open(dir.file("frame").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         // The file has the very length the header claims, so its size gives no reason to refuse
         // it; the seals are what it was never given.
         ASSERT_EQ(ftruncate(fd, kBytes), 0);
         auto h = header(kBytes);
         sendWith(s, &h, sizeof h, {fd});
       }, Receipt::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair for each case, so that nothing left in a queue reaches the next.
    Pair p;
    c.send(p.owner);
    // Zeroed, so the pattern compared below can only have come out of the received frame.
    std::vector<unsigned char> into(kBytes, 0);
    std::string why;
    EXPECT_EQ(glimvex::receiveSharedFrame(p.reader, into.data(), kBytes, &why), c.expected) << why;
    if (c.expected == Receipt::Frame) {
      EXPECT_EQ(into, good);
      char ack = 0;
      // The acknowledgement must be on its way by the time the reader returns. MSG_DONTWAIT makes
      // a missing one a failure and not a hang.
      EXPECT_EQ(recv(p.owner, &ack, 1, MSG_DONTWAIT), 1) << "the frame was not acknowledged";
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(SharedFrames, AReaderClosesEveryDescriptorItWasSent) {
  Pair p;
  const auto good = pattern(kBytes, 1);
  // Descriptors the test gives away entirely: after the reader, none is left.
  const int before = openDescriptors();
  {
    auto h = header(kBytes);
    std::vector<int> many;
    for (int i = 0; i < 3; ++i) many.push_back(memfdOf(good, kBytes, kAllSeals));
    sendWith(p.owner, &h, sizeof h, many);
    // With the sender's copies closed, the message holds the last references, and those do not
    // count as open descriptors of the process until it is received. A reader that refuses the
    // message and keeps the three would leave the count at before + 3.
    for (int fd : many) close(fd);
  }
  std::vector<unsigned char> into(kBytes);
  std::string why;
  EXPECT_EQ(glimvex::receiveSharedFrame(p.reader, into.data(), kBytes, &why), Receipt::Malformed);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(SharedFrames, AReaderNeverWaits) {
  Pair p;
  std::vector<unsigned char> into(kBytes);
  std::string why;
  EXPECT_EQ(glimvex::receiveSharedFrame(p.reader, into.data(), kBytes, &why), Receipt::Nothing);
  // An owner that never reads the acknowledgements: the reader's queue fills
  // and it goes on taking frames without waiting on it.
  const int small = 4096;
  // A small buffer fills after few acknowledgements; the bound of 100000 on the loop below ends it
  // should the queue never fill.
  setsockopt(p.reader, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  int acks = 0;
  const char ack = 1;
  while (send(p.reader, &ack, 1, MSG_DONTWAIT) == 1 && acks < 100000) ++acks;
  const auto good = pattern(kBytes, 9);
  for (int i = 0; i < 3; ++i) {
    auto h = header(kBytes);
    const int fd = memfdOf(good, kBytes, kAllSeals);
    sendWith(p.owner, &h, sizeof h, {fd});
    close(fd);
    // The queue is still full here, so this frame's acknowledgement cannot be queued, and the
    // frame has to be handed over all the same.
    EXPECT_EQ(glimvex::receiveSharedFrame(p.reader, into.data(), kBytes, &why), Receipt::Frame) << why;
  }
  close(p.owner);
  // Keeps the destructor from closing a number that another descriptor may have taken by then.
  p.owner = -1;
  EXPECT_EQ(glimvex::receiveSharedFrame(p.reader, into.data(), kBytes, &why), Receipt::Closed);
}

// A reader of the channel at `path`, as another copy would be.
struct Reader {
  int fd = -1;
  explicit Reader(const std::string& path) {
    std::string why;
    // The publisher runs in the same process as this reader, so our own pid is the owner's. A
    // failed connection leaves fd negative, which the tests check for themselves.
    fd = glimvex::connectToChannel(path, getpid(), &why);
  }
  ~Reader() {
    if (fd >= 0) close(fd);
  }
  // Frames taken until none is waiting.
  int drain() {
    std::vector<unsigned char> into(kBytes);
    std::string why;
    int n = 0;
    while (glimvex::receiveSharedFrame(fd, into.data(), kBytes, &why) == Receipt::Frame) ++n;
    return n;
  }
};

TEST(SharedFrames, AStalledReaderLosesFramesAndHoldsNeitherTheOwnerNorTheOthers) {
  camtest::TempDir dir;
  std::string why;
  auto publisher = glimvex::FramePublisher::listen(dir.file("s.sock"), &why);
  ASSERT_TRUE(publisher) << why;
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("s.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  Reader lively(dir.file("s.sock")), stalled(dir.file("s.sock"));
  ASSERT_GE(lively.fd, 0);
  ASSERT_GE(stalled.fd, 0);
  const auto frame = pattern(kBytes, 5);
  constexpr int kFrames = 200;
  int got = 0;
  for (int i = 0; i < kFrames; ++i) {
    // Never waits, whatever the stalled reader does.
    ASSERT_TRUE(publisher->publish(frame.data(), frame.size(), &why)) << why;
    // Emptied after each frame, so this reader never nears the limit on unacknowledged frames and
    // has no excuse to miss one.
    got += lively.drain();
  }
  EXPECT_EQ(publisher->readers(), 2u);
  EXPECT_EQ(got, kFrames) << "the lively reader lost frames to the stalled one";
  EXPECT_EQ(stalled.drain(), glimvex::kSharedFramesInFlight) << "the stalled reader holds more than its share";
  // The lively reader missed none, so the skipped frames are those of the stalled one: 200 less
  // the few it was still allowed to hold.
  EXPECT_GE(publisher->framesSkipped(), static_cast<uint64_t>(kFrames - glimvex::kSharedFramesInFlight));
  // Once it reads again it gets frames again.
  ASSERT_TRUE(publisher->publish(frame.data(), frame.size(), &why));
  // Exactly one: the frames skipped meanwhile are lost, not kept for later. The drain above
  // acknowledged the held ones and so made room for this.
  EXPECT_EQ(stalled.drain(), 1);
  // A reader that goes is forgotten at the next frame.
  close(stalled.fd);
  stalled.fd = -1;
  ASSERT_TRUE(publisher->publish(frame.data(), frame.size(), &why));
  EXPECT_EQ(publisher->readers(), 1u);
}

TEST(SharedFrames, AnOwnerTakesInSoManyReadersAndNoMore) {
  camtest::TempDir dir;
  std::string why;
  auto publisher = glimvex::FramePublisher::listen(dir.file("s.sock"), &why);
  ASSERT_TRUE(publisher) << why;
  std::vector<std::unique_ptr<Reader>> readers;
  const auto frame = pattern(kBytes, 2);
  // In two waves: connecting never waits, and a wave past what the owner
  // takes in at once fails rather than hangs.
  for (int wave = 0; wave < 2; ++wave) {
    // Two waves of half the limit plus two go four past it. Were the limit 8, each wave would be
    // 6, and the second would find 2 places left.
    for (size_t i = 0; i < glimvex::kMaxSharedReaders / 2 + 2; ++i) {
      readers.push_back(std::make_unique<Reader>(dir.file("s.sock")));
      // Connections that failed are dropped from the list, so the check on its size below counts
      // those that really wait for or have a place.
      if (readers.back()->fd < 0) readers.pop_back();
    }
    ASSERT_TRUE(publisher->publish(frame.data(), frame.size(), &why)) << why;
  }
  ASSERT_GT(readers.size(), glimvex::kMaxSharedReaders);
  EXPECT_EQ(publisher->readers(), glimvex::kMaxSharedReaders);
  // Both frames to the first wave, the second to the rest that were taken in.
  size_t served = 0;
  for (auto& r : readers) served += r->drain();
  // With a limit of 8 this is 6 for the first frame and 8 for the second, 14 in all. Readers
  // connected but not taken in add nothing.
  EXPECT_EQ(served, glimvex::kMaxSharedReaders / 2 + 2 + glimvex::kMaxSharedReaders);
}

TEST(SharedFrames, AnOwnerThatCannotReserveTheMemorySaysSoAndWritesNothing) {
  camtest::TempDir dir;
  const std::string path = dir.file("s.sock");
  // In a child limited to files of 4 KiB, which memfds obey: the reservation
  // fails, with an error rather than the SIGBUS of a sparse area.
  const pid_t pid = fork();
  if (pid == 0) {
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it leaves
    // the failing call to return an error.
    signal(SIGXFSZ, SIG_IGN);
    std::string why;
    auto publisher = glimvex::FramePublisher::listen(path, &why);
    if (!publisher) _exit(2);
    Reader reader(path);
    const rlimit limit{4096, 4096};
    // Lowered after the socket is up and the reader connected, so that the frame is the first
    // thing to run into it.
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto frame = pattern(kBytes, 5);
    if (publisher->publish(frame.data(), frame.size(), &why)) _exit(3);
    if (why.find("cannot reserve") == std::string::npos) _exit(4);
    if (reader.drain() != 0) _exit(5);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A SIGBUS in the child would show up here, as an end by signal and not by exit status.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no socket, 3: published, 4: another reason, 5: a frame went out";
}

TEST(SharedFrames, BothEndsRefuseAPeerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a peer under another uid";
  camtest::TempDir dir;
  // The peers run under another uid and must be able to reach the folder, and one of them to
  // create a socket in it.
  chmod(dir.path().c_str(), 0777);
  std::string why;
  // An owner's socket opened to everyone, as a mistake would: a reader of
  // another user connects, and is dropped before it sees a frame.
  const std::string path = dir.file("owner.sock");
  auto publisher = glimvex::FramePublisher::listen(path, &why);
  ASSERT_TRUE(publisher) << why;
  chmod(path.c_str(), 0666);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Groups and gid go before the uid, since after setuid the process no longer has the right to
    // change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(70);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(71);
    (void)!write(ready[1], "x", 1);
    char buf[64];
    _exit(recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0);  // 0: closed without a frame
  }
  char c;
  // Waits for the child's word that it has connected; otherwise the frame could be published
  // before there is a peer to refuse.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const auto frame = pattern(kBytes, 1);
  ASSERT_TRUE(publisher->publish(frame.data(), frame.size(), &why));
  EXPECT_EQ(publisher->readers(), 0u) << "a reader of another user was taken in";
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(ready[0]);
  close(ready[1]);

  // A socket served by another user: a reader never takes it for the owner's.
  const std::string theirs = dir.file("theirs.sock");
  int served[2];
  ASSERT_EQ(pipe(served), 0);
  const pid_t server = fork();
  if (server == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(70);
    std::string w;
    auto p = glimvex::FramePublisher::listen(theirs, &w);
    if (!p) _exit(72);
    chmod(theirs.c_str(), 0666);
    (void)!write(served[1], "x", 1);
    // Keeps the socket served until the test kills this process.
    pause();
    _exit(0);
  }
  ASSERT_EQ(read(served[0], &c, 1), 1);
  EXPECT_LT(glimvex::connectToChannel(theirs, 0, &why), 0) << "connected to another user's socket";
  // The text is checked because a failed connection gives a negative result too, and the mode 0666
  // is there to let the connection itself succeed.
  EXPECT_NE(why.find("not the camera's owner"), std::string::npos) << why;
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  close(served[0]);
  close(served[1]);
}

TEST(SharedFrames, AReaderRefusesASocketServedByAnotherProcessThanTheAnnouncedOwner) {
  camtest::TempDir dir;
  std::string why;
  auto publisher = glimvex::FramePublisher::listen(dir.file("s.sock"), &why);
  ASSERT_TRUE(publisher) << why;
  const int ours = glimvex::connectToChannel(dir.file("s.sock"), getpid(), &why);
  EXPECT_GE(ours, 0) << why;
  if (ours >= 0) close(ours);
  // Same socket and same user as the accepted connection above; the pid expected of the owner is
  // the one thing changed.
  EXPECT_LT(glimvex::connectToChannel(dir.file("s.sock"), getpid() + 100000, &why), 0);
  EXPECT_LT(glimvex::connectToChannel(dir.file("nothing.sock"), 0, &why), 0);
}

}  // namespace

namespace {

// The owner's publishing branch in a real pipeline, with a reader connected,
// while files may not grow past 4 KiB (memfds obey that limit): the frames
// cannot be reserved, so the sharing stops, said once, and the owner keeps
// the camera. In this process (a child forked from a process that runs
// GStreamer's threads could deadlock), with the limit only while it runs.
TEST(SharedFrames, AnOwnerThatCannotShareSaysSoOnceAndKeepsTheCamera) {
  camtest::TempDir dir;
  const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer. From then on oldRuntime serves just to
  // tell set from unset.
  const std::string keptRuntime = oldRuntime ? oldRuntime : "";
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ASSERT_TRUE(glimvex::gst::ensureInitialised());
  camtest::LogCapture log;
  auto share = glimvex::CameraShare::open("video-limited", nullptr);
  ASSERT_TRUE(share);
  ASSERT_EQ(share->tryOwn(), glimvex::CameraShare::Lock::Owned);
  glimvex::gst::Element pipeline(gst_pipeline_new("owner"));
  std::string error;
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), src, caps, nullptr);
  // A live source runs by the clock, so frames keep coming at 30 a second and do not rush through.
  g_object_set(src, "is-live", TRUE, nullptr);
  glimvex::gst::Caps raw(gst_caps_from_string("video/x-raw,format=YUY2,width=64,height=48,framerate=30/1"));
  g_object_set(caps, "caps", raw.get(), nullptr);
  GstElement* published = share->addPublisher(GST_BIN(pipeline.get()), &error);
  ASSERT_TRUE(published) << error;
  ASSERT_TRUE(gst_element_link_many(src, caps, published, nullptr));
  // Connected before the pipeline starts, so that the first frame already has someone to go to.
  Reader reader(share->socketPath());
  ASSERT_GE(reader.fd, 0);
  auto said = [&] {
    int n = 0;
    for (const std::string& line : log.lines())
      n += line.rfind("camera: cannot share the camera with the other copies (cannot reserve", 0) == 0;
    return n;
  };

  rlimit kept{};
  getrlimit(RLIMIT_FSIZE, &kept);
  const auto oldXfsz = signal(SIGXFSZ, SIG_IGN);
  // Lowers the soft limit and keeps the hard one, which an unprivileged process could not raise
  // again afterwards.
  const rlimit limit{4096, kept.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  // Polls for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && said() == 0; ++i) usleep(10000);
  // About nine frames at 30 a second, enough for a message repeated per frame to show.
  usleep(300000);  // more frames go by after it
  const int times = said();
  // Stopped before the limit is lifted, or a late frame could be reserved after all.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  setrlimit(RLIMIT_FSIZE, &kept);
  signal(SIGXFSZ, oldXfsz);

  EXPECT_EQ(times, 1) << "said " << times << " times";
  std::string why;
  std::vector<unsigned char> into(kBytes);
  // Closed, and not Nothing: the reader must learn that no more frames will come.
  EXPECT_EQ(glimvex::receiveSharedFrame(reader.fd, into.data(), kBytes, &why), Receipt::Closed)
      << "the reader was not let go";
  struct stat st {};
  EXPECT_NE(lstat(share->socketPath().c_str(), &st), 0) << "the channel stays published";
  EXPECT_TRUE(share->owns()) << "the camera's lock went with the sharing";
  if (oldRuntime)
    setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
