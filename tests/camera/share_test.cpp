// The private channel a camera is shared through (camera/camera_share.h):
// its folder, the election by lock, a stale channel replaced, and what a
// receiver refuses to trust. In process; the copies of the program that
// share a camera are in tests/v4l2/share_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "camera/camera_share.h"
#include "camera/source_resolver.h"
#include "platform/media/gst_util.h"
#include "support.h"

namespace {

// XDG_RUNTIME_DIR for the life of the object.
class RuntimeDir {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. Null means unset, which is not the same as empty.
  explicit RuntimeDir(const char* value) : old_(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "") {
    if (value)
      setenv("XDG_RUNTIME_DIR", value, 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDir() { setenv("XDG_RUNTIME_DIR", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Returns type and permission bits together, so callers that compare permissions mask with 07777.
// An existing path has type bits set, which leaves 0 to mean that nothing is there. lstat reports
// a link itself, not its target.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A pid that is certainly dead: a child that has been reaped.
pid_t deadPid() {
  const pid_t pid = fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  unlink(path.c_str());
  { std::ofstream(path) << text; }
  // The mode of a new file depends on the umask, so it is set outright, after the stream above has
  // closed.
  chmod(path.c_str(), mode);
}

// Binds a socket that never listens, so a case that expects such a channel to be trusted cannot
// depend on a connection succeeding.
void makeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  // bind fails on a path that already exists, even when no process uses the old socket.
  unlink(path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  chmod(path.c_str(), 0600);
  close(fd);  // the file stays: as a killed owner leaves it
}

TEST(CameraShare, TheFolderIsMadePrivateAndOnlyAPrivateOneOfOursIsUsed) {
  camtest::TempDir dir;
  {
    RuntimeDir runtime(dir.path().c_str());
    std::string why;
    const auto folder = glimvex::privateShareFolder(&why);
    ASSERT_TRUE(folder) << why;
    EXPECT_EQ(*folder, dir.file("glimvex"));
    EXPECT_EQ(modeOf(*folder) & 07777, 0700u);
    // Opened to others: nothing private goes there any more.
    chmod(folder->c_str(), 0755);
    EXPECT_FALSE(glimvex::privateShareFolder(&why));
    EXPECT_NE(why.find("not a private folder"), std::string::npos) << why;
    rmdir(folder->c_str());
    // A link, even to a private folder of ours.
    mkdir(dir.file("elsewhere").c_str(), 0700);
    // The target itself would pass, being ours and 0700, so the refusal has to come from the link.
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), folder->c_str()), 0);
    EXPECT_FALSE(glimvex::privateShareFolder(&why));
  }
  {
    // No session (env -i): a private folder of the user's own in /tmp.
    RuntimeDir none(nullptr);
    const auto folder = glimvex::privateShareFolder(nullptr);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "/tmp/glimvex-" + std::to_string(geteuid()));
    EXPECT_EQ(modeOf(*folder) & 07777, 0700u);
  }
}

TEST(CameraShare, OnlyCamerasAreSharedEachUnderANameOfItsOwn) {
  glimvex::ResolvedSource v4l2;
  v4l2.kind = glimvex::SourceKind::V4l2Device;
  v4l2.path = "/dev/video7";
  glimvex::ResolvedSource other = v4l2;
  other.path = "/dev/video8";
  glimvex::ResolvedSource file;
  file.kind = glimvex::SourceKind::VideoFile;
  file.path = "/tmp/clip.webm";
  EXPECT_FALSE(glimvex::shareKeyFor(v4l2).empty());
  EXPECT_NE(glimvex::shareKeyFor(v4l2), glimvex::shareKeyFor(other));
  // The device path has slashes; the key must not, so that it stays a single name within a folder.
  EXPECT_EQ(glimvex::shareKeyFor(v4l2).find('/'), std::string::npos);
  EXPECT_TRUE(glimvex::shareKeyFor(file).empty());
}

TEST(CameraShare, TheLockElectsOneOwnerAndIsFreeOnceItLetsGo) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  // Two objects in one process stand in for two copies. A lock held per process, as classic fcntl
  // locks are, would let the second one through.
  auto a = glimvex::CameraShare::open("video-test", nullptr);
  auto b = glimvex::CameraShare::open("video-test", nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->tryOwn());
  EXPECT_FALSE(b->tryOwn()) << "two owners of one camera";
  EXPECT_EQ(modeOf(a->lockPath()) & 07777, 0600u);
  // Another process sees it taken too, and free once the owner ends.
  auto otherProcessOwns = [&] {
    const pid_t pid = fork();
    // The child opens a share of its own and reports by exit status, 0 for owning. Its lock goes
    // when it ends, so asking does not keep the camera taken.
    if (pid == 0) _exit(glimvex::CameraShare::open("video-test", nullptr)->tryOwn() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(otherProcessOwns());
  a.reset();
  EXPECT_TRUE(b->tryOwn());
  b->release();
  EXPECT_TRUE(otherProcessOwns());
}

TEST(CameraShare, AStaleChannelOfAKilledOwnerIsReplacedAndItsMemoryRemoved) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  auto share = glimvex::CameraShare::open("video-stale", nullptr);
  ASSERT_TRUE(share);
  const pid_t dead = deadPid();
  char shm[64];
  // The fields are padded with blanks to five columns: pid 4321 gives "/dev/shm/shmpipe. 4321.
  // 0". The announcement below names the same pid, which ties the memory to the dead owner.
  std::snprintf(shm, sizeof shm, "/dev/shm/shmpipe.%5d.%5d", dead, 0);
  writeFile(shm, "frames", 0600);
  makeSocket(share->socketPath());
  writeFile(share->announcementPath(),
            "glimvex camera channel 1\npid " + std::to_string(dead) +
                "\ncaps video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1\n",
            0600);
  glimvex::gst::ensureInitialised();
  // Nobody owns the camera: the channel is not trusted, whatever it says.
  EXPECT_FALSE(share->publishedCaps());
  // The check above has to come first, since taking ownership removes the files it looks at.
  ASSERT_TRUE(share->tryOwn());
  EXPECT_TRUE(share->tookOverFromCrash());
  EXPECT_EQ(modeOf(share->socketPath()), 0u);
  EXPECT_EQ(modeOf(share->announcementPath()), 0u);
  EXPECT_EQ(modeOf(shm), 0u) << "the killed owner's shared memory stays";
}

// No one takes the lock here. The sound case passes with the pid of this running process as the
// owner's.
TEST(CameraShare, AReceiverTrustsOnlyASoundChannelOfALiveOwner) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  glimvex::gst::ensureInitialised();
  auto share = glimvex::CameraShare::open("video-check", nullptr);
  ASSERT_TRUE(share);
  const std::string me = std::to_string(getpid());
  const std::string good = "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1";
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    bool socket;
    bool trusted;
  };
  // Each later case spoils one part of the first: the socket, the mode, the pid, the header line
  // or the caps. The huge frame would need 16000 * 16000 * 2 = 512,000,000 bytes in YUY2.
  const Case cases[] = {
      {"sound", "glimvex camera channel 1\npid " + me + "\ncaps " + good + "\n", 0600, true, true},
      {"no socket", "glimvex camera channel 1\npid " + me + "\ncaps " + good + "\n", 0600, false, false},
      {"open to others", "glimvex camera channel 1\npid " + me + "\ncaps " + good + "\n", 0644, true, false},
      {"a dead owner", "glimvex camera channel 1\npid " + std::to_string(deadPid()) + "\ncaps " + good + "\n", 0600,
       true, false},
      {"another header", "some channel\npid " + me + "\ncaps " + good + "\n", 0600, true, false},
      {"huge frames", "glimvex camera channel 1\npid " + me +
                          "\ncaps video/x-raw, format=(string)YUY2, width=(int)16000, height=(int)16000\n",
       0600, true, false},
      {"not raw video", "glimvex camera channel 1\npid " + me + "\ncaps image/jpeg, width=(int)640, height=(int)480\n",
       0600, true, false},
      {"not fixed", "glimvex camera channel 1\npid " + me + "\ncaps video/x-raw, width=(int)[1, 640]\n", 0600, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(share->announcementPath(), c.text, c.mode);
    // Cleared on each round, or the socket of the sound case would still be there for the one
    // without.
    unlink(share->socketPath().c_str());
    if (c.socket) makeSocket(share->socketPath());
    EXPECT_EQ(static_cast<bool>(share->publishedCaps()), c.trusted);
  }
  // A link in place of the announcement is never followed.
  unlink(share->announcementPath().c_str());
  // The target holds the sound text with mode 0600, and the socket of the last case still stands,
  // so the link is all that differs.
  writeFile(dir.file("real"), cases[0].text, 0600);
  ASSERT_EQ(symlink(dir.file("real").c_str(), share->announcementPath().c_str()), 0);
  EXPECT_FALSE(share->publishedCaps());
}

}  // namespace
