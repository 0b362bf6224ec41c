// The private channel a camera is shared through (camera/camera_share.h):
// its folder, the election by lock, a stale channel replaced, and what a
// receiver refuses to trust. In process; the copies of the program that
// share a camera are in tests/v4l2/share_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "camera/GstCapture.h"
#include "camera/camera_share.h"
#include "camera/source_resolver.h"
#include "platform/media/gst_util.h"
#include "support.h"

namespace {

// XDG_RUNTIME_DIR for the life of the object.
class RuntimeDir {
 public:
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

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A pid that is certainly dead: a child that has been reaped.
pid_t deadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A child that has ended and is not reaped yet, for the life of the object.
struct Zombie {
  pid_t pid;
  Zombie() : pid(fork()) {
    if (pid == 0) _exit(0);
    // Until the kernel shows it as a zombie.
    for (int i = 0; i < 500; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      if (line.find(") Z") != std::string::npos) break;
      usleep(2000);
    }
  }
  ~Zombie() { waitpid(pid, nullptr, 0); }
};

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  unlink(path.c_str());
  { std::ofstream(path) << text; }
  chmod(path.c_str(), mode);
}

// No lock file in the channel folder.
bool hostFolderHoldsNoLock(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".lock") return false;
  return true;
}

void makeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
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
  EXPECT_EQ(glimvex::shareKeyFor(v4l2).find('/'), std::string::npos);
  EXPECT_TRUE(glimvex::shareKeyFor(file).empty());
}

using Lock = glimvex::CameraShare::Lock;

TEST(CameraShare, TheLockElectsOneOwnerAndIsFreeOnceItLetsGo) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  auto a = glimvex::CameraShare::open("video-test", nullptr);
  auto b = glimvex::CameraShare::open("video-test", nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->tryOwn(), Lock::Owned);
  EXPECT_EQ(b->tryOwn(), Lock::Held) << "two owners of one camera";
  EXPECT_EQ(modeOf(a->lockPath()) & 07777, 0600u);
  // Another process sees it taken too, and free once the owner ends.
  auto otherProcessOwns = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      bool owned = false;
      {
        auto share = glimvex::CameraShare::open("video-test", nullptr);
        owned = share->tryOwn() == Lock::Owned;
      }  // and lets go, as a copy that ends does
      _exit(owned ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(otherProcessOwns());
  a.reset();
  // No lock file stays behind for a camera once nobody owns it.
  EXPECT_EQ(modeOf(b->lockPath()), 0u);
  EXPECT_EQ(b->tryOwn(), Lock::Owned);
  b->release();
  EXPECT_EQ(modeOf(b->lockPath()), 0u);
  EXPECT_TRUE(otherProcessOwns());
  EXPECT_EQ(modeOf(b->lockPath()), 0u) << "the other process left its lock file";
}

// A copy that opened the lock file just before its owner removed it locks a
// name that is gone: it must not count as the owner beside the next one.
TEST(CameraShare, ALockOnARemovedLockFileIsNotOwnership) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  auto a = glimvex::CameraShare::open("video-race", nullptr);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->tryOwn(), Lock::Owned);
  // The old file, held open by a latecomer, then the owner lets go.
  const int late = open(a->lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(late, 0);
  a->release();
  auto b = glimvex::CameraShare::open("video-race", nullptr);
  ASSERT_EQ(b->tryOwn(), Lock::Owned);
  // The latecomer can lock its old file, but that file is no longer the lock.
  EXPECT_EQ(flock(late, LOCK_EX | LOCK_NB), 0);
  auto c = glimvex::CameraShare::open("video-race", nullptr);
  EXPECT_EQ(c->tryOwn(), Lock::Held);
  close(late);
}

TEST(CameraShare, ALockNameThatIsNotALockFileOfOursTurnsSharingOff) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  auto share = glimvex::CameraShare::open("video-planted", nullptr);
  ASSERT_TRUE(share);
  const std::string lock = share->lockPath();
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"a folder", [&] { ASSERT_EQ(mkdir(lock.c_str(), 0700), 0); }},
      {"a link to a file of ours", [&] {
         writeFile(dir.file("target"), "", 0600);
         ASSERT_EQ(symlink(dir.file("target").c_str(), lock.c_str()), 0);
       }},
      {"a dangling link", [&] { ASSERT_EQ(symlink(dir.file("nowhere").c_str(), lock.c_str()), 0); }},
      {"a file open to others", [&] { writeFile(lock, "", 0666); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    std::string why;
    EXPECT_EQ(share->tryOwn(&why), Lock::Unusable);
    EXPECT_NE(why.find(lock), std::string::npos) << why;
    EXPECT_FALSE(share->owns());
    std::filesystem::remove_all(lock);
  }
  EXPECT_EQ(share->tryOwn(), Lock::Owned) << "a lock file of ours, once the name is free";
}

// A private tmpfs for the life of a forked child (root in a mount namespace
// of its own); the child's exit code is what `body` returns.
int inPrivateTmpfs(const std::string& where, const std::string& options, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
      _exit(77);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(CameraShare, AChannelFolderThatCannotTakeNewFilesTurnsSharingOff) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs in a mount namespace of its own";
  camtest::TempDir dir;
  const std::string runtime = dir.file("runtime");
  mkdir(runtime.c_str(), 0700);
  const int result = inPrivateTmpfs(runtime, "nr_inodes=8,mode=0700", [&] {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto share = glimvex::CameraShare::open("video-full", nullptr);
    if (!share) return 2;
    // Every inode taken.
    for (int i = 0; i < 16; ++i) close(open((runtime + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600));
    std::string why;
    const Lock got = share->tryOwn(&why);
    std::fprintf(stderr, "%s\n", why.c_str());
    return got == Lock::Unusable ? 0 : 3;
  });
  if (result == 77) GTEST_SKIP() << "no mount namespace here (unshare refused)";
  EXPECT_EQ(result, 0) << "2: no share, 3: not refused";
}

TEST(CameraShare, AStaleChannelOfAKilledOwnerIsReplaced) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  auto share = glimvex::CameraShare::open("video-stale", nullptr);
  ASSERT_TRUE(share);
  const pid_t dead = deadPid();
  makeSocket(share->socketPath());
  writeFile(share->announcementPath(),
            "glimvex camera channel 1\npid " + std::to_string(dead) +
                "\ncaps video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1\n",
            0600);
  glimvex::gst::ensureInitialised();
  // Nobody owns the camera: the channel is not trusted, whatever it says.
  EXPECT_FALSE(share->publishedCaps());
  ASSERT_EQ(share->tryOwn(), Lock::Owned);
  EXPECT_TRUE(share->tookOverFromCrash());
  EXPECT_EQ(modeOf(share->socketPath()), 0u);
  EXPECT_EQ(modeOf(share->announcementPath()), 0u);
}

TEST(CameraShare, AReceiverTrustsOnlyASoundChannelOfALiveOwner) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  glimvex::gst::ensureInitialised();
  auto share = glimvex::CameraShare::open("video-check", nullptr);
  ASSERT_TRUE(share);
  Zombie zombie;
  const std::string me = std::to_string(getpid());
  const std::string good = "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1";
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    bool socket;
    bool trusted;
  };
  const Case cases[] = {
      {"sound", "glimvex camera channel 1\npid " + me + "\ncaps " + good + "\n", 0600, true, true},
      {"no socket", "glimvex camera channel 1\npid " + me + "\ncaps " + good + "\n", 0600, false, false},
      {"open to others", "glimvex camera channel 1\npid " + me + "\ncaps " + good + "\n", 0644, true, false},
      {"a dead owner", "glimvex camera channel 1\npid " + std::to_string(deadPid()) + "\ncaps " + good + "\n", 0600,
       true, false},
      {"another header", "some channel\npid " + me + "\ncaps " + good + "\n", 0600, true, false},
      {"a pid that is not a number", "glimvex camera channel 1\npid 12x\ncaps " + good + "\n", 0600, true, false},
      {"empty", "", 0600, true, false},
      {"huge frames", "glimvex camera channel 1\npid " + me +
                          "\ncaps video/x-raw, format=(string)YUY2, width=(int)16000, height=(int)16000\n",
       0600, true, false},
      {"not raw video", "glimvex camera channel 1\npid " + me + "\ncaps image/jpeg, width=(int)640, height=(int)480\n",
       0600, true, false},
      {"not fixed", "glimvex camera channel 1\npid " + me + "\ncaps video/x-raw, width=(int)[1, 640]\n", 0600, true,
       false},
      {"a zombie owner", "glimvex camera channel 1\npid " + std::to_string(zombie.pid) + "\ncaps " + good + "\n",
       0600, true, false},
      {"past the size limit", "glimvex camera channel 1\npid " + me + "\ncaps " + good + "\n" + std::string(9000, '#'),
       0600, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(share->announcementPath(), c.text, c.mode);
    unlink(share->socketPath().c_str());
    if (c.socket) makeSocket(share->socketPath());
    EXPECT_EQ(static_cast<bool>(share->publishedCaps()), c.trusted);
  }
  // A link in place of the announcement is never followed.
  unlink(share->announcementPath().c_str());
  writeFile(dir.file("real"), cases[0].text, 0600);
  ASSERT_EQ(symlink(dir.file("real").c_str(), share->announcementPath().c_str()), 0);
  EXPECT_FALSE(share->publishedCaps());

  // A regular file, or a FIFO, where the socket should be.
  writeFile(share->announcementPath(), cases[0].text, 0600);
  unlink(share->socketPath().c_str());
  writeFile(share->socketPath(), "", 0600);
  EXPECT_FALSE(share->publishedCaps()) << "a file taken for the socket";
  unlink(share->socketPath().c_str());
  ASSERT_EQ(mkfifo(share->socketPath().c_str(), 0600), 0);
  EXPECT_FALSE(share->publishedCaps()) << "a FIFO taken for the socket";
  unlink(share->socketPath().c_str());
  // A FIFO where the announcement should be is never waited on.
  unlink(share->announcementPath().c_str());
  makeSocket(share->socketPath());
  ASSERT_EQ(mkfifo(share->announcementPath().c_str(), 0600), 0);
  EXPECT_FALSE(share->publishedCaps());
  unlink(share->announcementPath().c_str());

  // A socket of another user, beside a sound announcement of ours.
  if (geteuid() == 0) {
    writeFile(share->announcementPath(), cases[0].text, 0600);
    makeSocket(share->socketPath());
    ASSERT_TRUE(share->publishedCaps());
    ASSERT_EQ(lchown(share->socketPath().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(share->publishedCaps()) << "a socket of another user is trusted";
  }
}



// ---- The election, with the opening of a pipeline played by the test -------

namespace election {

struct Attempt {
  glimvex::CaptureRole role;
  bool withShare;
  bool withCaps;
};

// Records what the election asks for and fails every opening with `why`.
struct Recorder {
  std::vector<Attempt> attempts;
  std::string why = "the camera is busy";
  glimvex::OpenInRole opener() {
    return [this](glimvex::CaptureRole role, std::unique_ptr<glimvex::CameraShare> share, const GstCaps* caps, double,
                  std::string* error) -> std::unique_ptr<glimvex::GstCapture> {
      attempts.push_back({role, share != nullptr, caps != nullptr});
      *error = why;
      return nullptr;
    };
  }
  int count(glimvex::CaptureRole role) const {
    return static_cast<int>(std::count_if(attempts.begin(), attempts.end(), [&](const Attempt& a) { return a.role == role; }));
  }
};

TEST(CameraElection, ABusyCameraFailsAtOnceAndLeavesNoLockFile) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  Recorder r;
  std::string error;
  EXPECT_FALSE(glimvex::openAmongCopies("video-busy", 4.0, nullptr, r.opener(), &error));
  // One owner's try, no second: a camera another program holds does not
  // become free by asking again.
  ASSERT_EQ(r.attempts.size(), 1u);
  EXPECT_EQ(r.attempts[0].role, glimvex::CaptureRole::Owner);
  EXPECT_TRUE(r.attempts[0].withShare);
  EXPECT_EQ(error, "the camera is busy");
  EXPECT_TRUE(hostFolderHoldsNoLock(dir.file("glimvex")));
}

TEST(CameraElection, AfterAKilledOwnerTheCameraIsTriedAgain) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  // What a killed owner leaves: its socket.
  auto share = glimvex::CameraShare::open("video-crashed", nullptr);
  makeSocket(share->socketPath());
  share.reset();
  Recorder r;
  std::string error;
  EXPECT_FALSE(glimvex::openAmongCopies("video-crashed", 4.0, nullptr, r.opener(), &error));
  // The first try found the stale channel and removed it; the retry found
  // none and was the last.
  EXPECT_EQ(r.count(glimvex::CaptureRole::Owner), 2);
}

TEST(CameraElection, SharingOffOpensTheCameraAlone) {
  camtest::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string& lock)> plant;
  };
  const Case cases[] = {
      {"no private folder", [&](const std::string&) { chmod(dir.file("glimvex").c_str(), 0755); }},
      {"a FIFO at the lock's name", [&](const std::string& lock) { mkfifo(lock.c_str(), 0600); }},
      {"a folder at the lock's name", [&](const std::string& lock) { mkdir(lock.c_str(), 0700); }},
      {"a link at the lock's name", [&](const std::string& lock) { (void)!symlink("/dev/null", lock.c_str()); }},
  };
  RuntimeDir runtime(dir.path().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto share = glimvex::CameraShare::open("video-off", nullptr);
    ASSERT_TRUE(share);
    const std::string lock = share->lockPath();
    share.reset();
    c.plant(lock);
    camtest::LogCapture log;
    Recorder r;
    std::string error;
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(glimvex::openAmongCopies("video-off", 4.0, nullptr, r.opener(), &error));
    // Alone, at once, each time; never waiting for an owner that never comes.
    ASSERT_EQ(r.attempts.size(), 2u);
    for (const Attempt& a : r.attempts) {
      EXPECT_EQ(a.role, glimvex::CaptureRole::Alone);
      EXPECT_FALSE(a.withShare);
    }
    // Said once (and not at all without a private folder, as ever).
    int said = 0;
    for (const std::string& line : log.lines()) said += line.find("this copy opens it alone") != std::string::npos;
    EXPECT_EQ(said, std::string(c.name) == "no private folder" ? 0 : 1);
    std::filesystem::remove_all(lock);
    chmod(dir.file("glimvex").c_str(), 0700);
  }
}

TEST(CameraElection, AHeldCameraWithoutAChannelWaitsUntilTheTimeoutOrACancel) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  auto owner = glimvex::CameraShare::open("video-held", nullptr);
  ASSERT_EQ(owner->tryOwn(), Lock::Owned);
  Recorder r;
  std::string error;
  EXPECT_FALSE(glimvex::openAmongCopies("video-held", 0.2, nullptr, r.opener(), &error));
  EXPECT_TRUE(r.attempts.empty()) << "opened a camera another copy owns";
  EXPECT_EQ(error, "the source delivered no picture");
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(glimvex::openAmongCopies("video-held", 30.0, &cancel, r.opener(), &error));
  EXPECT_EQ(error, "cancelled");
}

TEST(CameraElection, AnAnnouncedChannelIsReceived) {
  camtest::TempDir dir;
  RuntimeDir runtime(dir.path().c_str());
  glimvex::gst::ensureInitialised();
  auto owner = glimvex::CameraShare::open("video-announced", nullptr);
  ASSERT_EQ(owner->tryOwn(), Lock::Owned);
  makeSocket(owner->socketPath());
  writeFile(owner->announcementPath(),
            "glimvex camera channel 1\npid " + std::to_string(getpid()) +
                "\ncaps video/x-raw, format=(string)YUY2, width=(int)64, height=(int)48, framerate=(fraction)30/1\n",
            0600);
  Recorder r;
  r.why = "the owner went";
  std::string error;
  EXPECT_FALSE(glimvex::openAmongCopies("video-announced", 0.2, nullptr, r.opener(), &error));
  ASSERT_FALSE(r.attempts.empty());
  EXPECT_EQ(r.count(glimvex::CaptureRole::Receiver), static_cast<int>(r.attempts.size()));
  EXPECT_TRUE(r.attempts[0].withShare && r.attempts[0].withCaps);
  EXPECT_EQ(error, "the owner went");
  EXPECT_TRUE(owner->owns()) << "a receiver took a lock";
}

}  // namespace election

}  // namespace
