// Result files: regular files replaced atomically, FIFOs and devices written
// through and left what they are, and messages that give the real reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <poll.h>
#include <sys/wait.h>
#include <grp.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "device_nodes.h"
#include "platform/core/output_file.h"
#include "platform/core/stop_signals.h"
#include "files.h"
#include "temp_dir.h"

using glimvex::OutputFile;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class HostOutputFile : public testing::Test {
 protected:
  testcommon::TempDir dir;
};

TEST_F(HostOutputFile, ARegularFileAppearsOnlyWhenCompleteAndPrivateUntilThen) {
  const mode_t old = umask(022);
  const std::string path = dir.file("out.png");
  std::string why;
  {
    auto f = OutputFile::open(path, &why);
    ASSERT_TRUE(f) << why;
    EXPECT_FALSE(f->direct());
    ASSERT_TRUE(f->write("abc", 3, &why)) << why;
    // Nothing under any name while it is written, and private.
    EXPECT_TRUE(testcommon::listFolder(dir.path()).empty()) << testing::PrintToString(testcommon::listFolder(dir.path()));
    struct stat st {};
    ASSERT_EQ(::fstat(f->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(f->commit(&why)) << why;
  }
  umask(old);
  EXPECT_EQ(testcommon::listFolder(dir.path()), std::vector<std::string>{"out.png"});
  EXPECT_EQ(testcommon::readFile(path), "abc");
  EXPECT_EQ(modeOf(path) & 0777, 0644u);

  // An abandoned file leaves the old one as it was.
  { ASSERT_TRUE(OutputFile::open(path, &why)->write("xyz", 3, &why)); }
  EXPECT_EQ(testcommon::readFile(path), "abc");
  EXPECT_EQ(testcommon::listFolder(dir.path()), std::vector<std::string>{"out.png"});
}

// Runs `body` in a child process as `uid` (and its group), with no other
// groups; its result is the child's exit status (0 when all held). Root
// writes anything, so a rule about permissions is seen only as someone else.
int runAsUser(uid_t uid, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The refusals of a file its owner made read-only (mode 0444) in `folder`,
// and the same file writable again: 0 when they held, else which one failed.
int readOnlyRuleHolds(const std::string& folder) {
  const std::string ro = folder + "/ro.png";
  std::string why;
  if (!glimvex::writeOutputFile(ro, "keep", 4, &why) || ::chmod(ro.c_str(), 0444) != 0) return 1;
  if (OutputFile::check(ro, &why) || why != "cannot write " + ro + ": it is read-only") return 2;
  if (glimvex::writeOutputFile(ro, "lost", 4, &why) || why != "cannot write " + ro + ": it is read-only") return 3;
  if (testcommon::readFile(ro) != "keep") return 4;
  // Only the mode said no.
  if (::chmod(ro.c_str(), 0644) != 0 || !glimvex::writeOutputFile(ro, "new", 3, &why)) return 5;
  return testcommon::readFile(ro) == "new" ? 0 : 6;
}

// A new file that must not replace one: named at commit, the first name
// free by then; what is at the names taken stays; an abandoned one leaves
// nothing; a folder that takes no file is said so at once.
TEST_F(HostOutputFile, ANewFileTakesTheFirstFreeNameAndReplacesNothing) {
  const mode_t old = umask(022);
  auto nameFor = [](int n) { return n == 1 ? std::string("clip.webm") : "clip-" + std::to_string(n) + ".webm"; };
  std::string why;
  auto f = OutputFile::openNew(dir.path(), nameFor, &why);
  ASSERT_TRUE(f) << why;
  ASSERT_TRUE(f->write("new", 3, &why)) << why;
  EXPECT_TRUE(testcommon::listFolder(dir.path()).empty()) << "a name while written";
  // Taken while it was written: the plain name and the second.
  for (const char* taken : {"clip.webm", "clip-2.webm"}) {
    std::FILE* out = std::fopen(dir.file(taken).c_str(), "w");
    ASSERT_TRUE(out);
    std::fputs("keep", out);
    std::fclose(out);
  }
  ASSERT_TRUE(f->commit(&why)) << why;
  umask(old);
  EXPECT_EQ(f->path(), dir.file("clip-3.webm"));
  EXPECT_EQ(testcommon::readFile(dir.file("clip-3.webm")), "new");
  EXPECT_EQ(modeOf(dir.file("clip-3.webm")) & 0777, 0644u);
  EXPECT_EQ(testcommon::readFile(dir.file("clip.webm")), "keep");
  EXPECT_EQ(testcommon::readFile(dir.file("clip-2.webm")), "keep");

  { ASSERT_TRUE(OutputFile::openNew(dir.path(), nameFor, &why)->write("gone", 4, &why)); }
  EXPECT_EQ(testcommon::listFolder(dir.path()).size(), 3u) << "an abandoned file was left";

  EXPECT_FALSE(OutputFile::openNew(dir.file("no-such-folder"), nameFor, &why));
  EXPECT_NE(why.find(dir.file("no-such-folder")), std::string::npos) << why;
}

TEST_F(HostOutputFile, AReadOnlyFileIsRefusedAndADanglingLinkWritesItsTarget) {
  std::string why;
  if (geteuid() != 0) {
    EXPECT_EQ(readOnlyRuleHolds(dir.path()), 0);
  } else {
    // As another user, in a folder of theirs.
    constexpr uid_t kNobody = 65534;
    const std::string theirs = dir.file("theirs");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    EXPECT_EQ(runAsUser(kNobody, [&] { return readOnlyRuleHolds(theirs); }), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    ASSERT_EQ(::unlink((theirs + "/ro.png").c_str()), 0);
    ASSERT_EQ(::rmdir(theirs.c_str()), 0);
  }

  // Links to files that are not there yet, relative and in a chain, as a
  // shell's "> link" writes them: the links stay, the last target is made.
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("sub/hop", dir.file("first.tsv").c_str()), 0);
  ASSERT_EQ(::symlink("new.tsv", dir.file("sub/hop").c_str()), 0);
  ASSERT_TRUE(glimvex::writeOutputFile(dir.file("first.tsv"), "made", 4, &why)) << why;
  EXPECT_TRUE(S_ISLNK(modeOf(dir.file("first.tsv"))));
  EXPECT_TRUE(S_ISLNK(modeOf(dir.file("sub/hop"))));
  EXPECT_TRUE(S_ISREG(modeOf(dir.file("sub/new.tsv"))));
  EXPECT_EQ(testcommon::readFile(dir.file("sub/new.tsv")), "made");
  EXPECT_EQ(testcommon::listFolder(dir.file("sub")), (std::vector<std::string>{"hop", "new.tsv"}));

  // A link into a folder that is not there says so.
  ASSERT_EQ(::symlink("gone/x.tsv", dir.file("nowhere.tsv").c_str()), 0);
  EXPECT_FALSE(glimvex::writeOutputFile(dir.file("nowhere.tsv"), "x", 1, &why));
  EXPECT_EQ(why, "cannot write " + dir.file("nowhere.tsv") + ": no folder " + dir.file("gone"));
}

TEST_F(HostOutputFile, WhatTookTheNamesPlaceDuringTheRunIsLeftAsItIs) {
  ASSERT_TRUE(glimvex::writeOutputFile(dir.file("victim"), "mine", 4, nullptr));
  struct Case {
    const char* what;
    std::function<void(const std::string&)> swapIn;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a symbolic link", [&](const std::string& p) { ASSERT_EQ(::symlink(dir.file("victim").c_str(), p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // One name that did not exist at open, one that was a regular file.
    for (bool existed : {false, true}) {
      const std::string path = dir.file("out" + std::to_string(n++) + ".png");
      if (existed) {
        ASSERT_TRUE(glimvex::writeOutputFile(path, "old", 3, nullptr));
      }
      std::string why;
      auto f = OutputFile::open(path, &why);
      ASSERT_TRUE(f && f->write("new", 3, &why)) << why;
      ::unlink(path.c_str());
      c.swapIn(path);
      EXPECT_FALSE(f->commit(&why)) << c.what;
      EXPECT_EQ(why, "cannot write " + path + ": " + c.what + " took its place during the run; left it as it is");
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode)) << c.what << " was replaced";
    }
  }
  EXPECT_EQ(testcommon::readFile(dir.file("victim")), "mine");

  // A link that now points elsewhere is no longer the file the user named.
  ASSERT_EQ(::symlink("victim", dir.file("link.png").c_str()), 0);
  std::string why;
  auto f = OutputFile::open(dir.file("link.png"), &why);
  ASSERT_TRUE(f && f->write("new", 3, &why)) << why;
  ::unlink(dir.file("link.png").c_str());
  ASSERT_EQ(::symlink("other", dir.file("link.png").c_str()), 0);
  EXPECT_FALSE(f->commit(&why));
  EXPECT_FALSE(testcommon::fileExists(dir.file("other")));
  EXPECT_EQ(testcommon::readFile(dir.file("victim")), "mine");
}

TEST_F(HostOutputFile, NamesUpTo255BytesWork) {
  for (size_t length : {248u, 251u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".png";
    std::string why;
    EXPECT_TRUE(glimvex::writeOutputFile(dir.file(name), "x", 1, &why)) << length << ": " << why;
    EXPECT_EQ(testcommon::readFile(dir.file(name)), "x");
  }
}

TEST_F(HostOutputFile, AKilledWriterLeavesNothingAndWhatAnOlderOneLeftIsRemoved) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string why;
    auto f = OutputFile::open(dir.file("v.webm"), &why);
    if (f && f->write("half", 4, &why)) ::kill(::getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(testcommon::listFolder(dir.path()).empty()) << testing::PrintToString(testcommon::listFolder(dir.path()));

  // Where the file system has no unnamed files, a killed run leaves a hidden
  // name: the next run in that folder removes it, unless its writer still
  // holds it (locked) or it is not ours to judge.
  auto make = [&](const std::string& name, mode_t mode) {
    const int fd = ::open(dir.file(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
    EXPECT_GE(fd, 0) << name;
    return fd;
  };
  ::close(make(".glimvex-Ab3dEf.tmp", 0600));   // left by a killed run
  const int held = make(".glimvex-HELD00.tmp", 0600);  // a live writer's
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ::close(make(".glimvex-NEW000.tmp", 0));  // just being made by another run
  ::close(make(".glimvex-short.tmp", 0600));  // not one of our names
  ::close(make("other.tmp", 0600));
  ASSERT_EQ(::mkfifo(dir.file(".glimvex-FIFO00.tmp").c_str(), 0600), 0);  // never opened, never waited on
  std::string why;
  ASSERT_TRUE(glimvex::writeOutputFile(dir.file("v.webm"), "whole", 5, &why)) << why;
  EXPECT_EQ(testcommon::listFolder(dir.path()),
            (std::vector<std::string>{".glimvex-FIFO00.tmp", ".glimvex-HELD00.tmp", ".glimvex-NEW000.tmp",
                                      ".glimvex-short.tmp", "other.tmp", "v.webm"}));
  ::close(held);
}

TEST_F(HostOutputFile, WithoutUnnamedFilesAHiddenLockedNameStandsIn) {
  using glimvex::TempFile;
  std::string why;
  auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& n : testcommon::listFolder(dir.path()))
      if (n.rfind(".glimvex-", 0) == 0 && n.size() == 19 && n.substr(15) == ".tmp") names.push_back(n);
    return names;
  };
  {
    auto t = TempFile::create(dir.path(), &why, /*unnamed=*/false);
    ASSERT_TRUE(t) << why;
    ASSERT_EQ(hidden().size(), 1u);
    EXPECT_EQ(modeOf(dir.file(hidden()[0])) & 0777, 0600u);
    // Its writer is alive: the next run leaves it.
    TempFile::removeStale(dir.path());
    EXPECT_EQ(hidden().size(), 1u);
    ASSERT_EQ(::write(t->fd(), "one", 3), 3);
    ASSERT_TRUE(t->publish(dir.file("a.png"), /*replace=*/false));
  }
  EXPECT_EQ(testcommon::listFolder(dir.path()), std::vector<std::string>{"a.png"});
  {
    // Never over a name that is taken, unless asked to replace.
    auto t = TempFile::create(dir.path(), &why, false);
    ASSERT_TRUE(t) << why;
    ASSERT_EQ(::write(t->fd(), "two", 3), 3);
    EXPECT_FALSE(t->publish(dir.file("a.png"), false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testcommon::readFile(dir.file("a.png")), "one");
    ASSERT_TRUE(t->publish(dir.file("a.png"), true));
  }
  EXPECT_EQ(testcommon::readFile(dir.file("a.png")), "two");
  { ASSERT_TRUE(TempFile::create(dir.path(), &why, false)); }  // dropped: its name goes with it
  EXPECT_EQ(testcommon::listFolder(dir.path()), std::vector<std::string>{"a.png"});

  // Killed while writing: the name stays until a later run finds it unlocked.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string w;
    auto t = TempFile::create(dir.path(), &w, false);
    if (t) ::kill(::getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(hidden().size(), 1u);
  TempFile::removeStale(dir.path());
  EXPECT_EQ(testcommon::listFolder(dir.path()), std::vector<std::string>{"a.png"});
}

TEST_F(HostOutputFile, AStopEndsAWriteThatWaitsForAReaderWhoDoesNotRead) {
  glimvex::catchStopSignals();
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is there and never reads: the pipe fills, the write waits.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  std::string why;
  auto f = OutputFile::open(fifo, &why);
  ASSERT_TRUE(f) << why;
  bool wrote = true;
  std::thread writer([&] {
    const std::string data(1 << 20, 'x');
    wrote = f->write(data.data(), data.size(), &why);
  });
  // Full: the writer is waiting now (and cannot have finished).
  const int probe = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  pollfd room{probe, POLLOUT, 0};
  while (::poll(&room, 1, 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::close(probe);
  // The signal lands on whichever thread the kernel picks, as in the program.
  ::kill(::getpid(), SIGTERM);
  writer.join();
  EXPECT_FALSE(wrote);
  EXPECT_EQ(why, "cannot write " + fifo + ": interrupted");
  EXPECT_EQ(glimvex::stopSignal(), SIGTERM);
  ::close(reader);
}
TEST_F(HostOutputFile, AReplacedFileKeepsItsModeAndALinkStaysALink) {
  const std::string real = dir.file("real.tsv"), link = dir.file("link.tsv");
  std::string why;
  ASSERT_TRUE(glimvex::writeOutputFile(real, "old", 3, &why)) << why;
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real.tsv", link.c_str()), 0);
  ASSERT_TRUE(glimvex::writeOutputFile(link, "new", 3, &why)) << why;
  EXPECT_TRUE(S_ISLNK(modeOf(link)));
  EXPECT_EQ(testcommon::readFile(real), "new");
  EXPECT_EQ(modeOf(real) & 0777, 0640u);
  EXPECT_EQ(testcommon::listFolder(dir.path()), (std::vector<std::string>{"link.tsv", "real.tsv"}));
}

TEST_F(HostOutputFile, AFifoIsWrittenThroughToItsReader) {
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
  });
  const std::string data(200000, 'x');  // more than a pipe holds at once
  std::string why;
  auto f = OutputFile::open(fifo, &why);  // waits for the reader
  EXPECT_TRUE(f && f->direct() && f->write(data.data(), data.size(), &why) && f->commit(&why)) << why;
  f.reset();
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
  EXPECT_EQ(testcommon::listFolder(dir.path()), std::vector<std::string>{"pipe"});
}

TEST_F(HostOutputFile, DevicesAndDescriptorsAreUsedAsTheyAre) {
  std::string why;
  const auto nodes = testcommon::safeDeviceNodes(dir.path());
  ASSERT_TRUE(nodes) << "no device node this test may safely write to";
  EXPECT_TRUE(glimvex::writeOutputFile(nodes->null, "x", 1, &why)) << why;
  EXPECT_TRUE(S_ISCHR(modeOf(nodes->null)));
  // A full device refuses for the reason it has, not for a folder it cannot write.
  EXPECT_FALSE(glimvex::writeOutputFile(nodes->full, "x", 1, &why));
  EXPECT_EQ(why, "cannot write " + nodes->full + ": No space left on device");
  EXPECT_TRUE(S_ISCHR(modeOf(nodes->full)));

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string name = "/dev/fd/" + std::to_string(ends[1]);
  EXPECT_TRUE(glimvex::writeOutputFile(name, "hello", 5, &why)) << why;
  ::close(ends[1]);
  char buf[16] = {};
  EXPECT_EQ(::read(ends[0], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  // A descriptor open for reading only is refused for that, before anything
  // is written, under both names; the reader's end and a file stay as they were.
  ASSERT_TRUE(glimvex::writeOutputFile(dir.file("kept"), "kept", 4, &why)) << why;
  const int readOnlyFile = ::open(dir.file("kept").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnlyFile, 0);
  for (const int fd : {ends[0], readOnlyFile}) {
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      const std::string readOnly = prefix + std::to_string(fd);
      SCOPED_TRACE(readOnly);
      const std::string expected = "cannot write " + readOnly + ": descriptor " + std::to_string(fd) +
                                   " is open for reading only";
      EXPECT_FALSE(OutputFile::check(readOnly, &why));
      EXPECT_EQ(why, expected);
      EXPECT_FALSE(OutputFile::open(readOnly, &why));
      EXPECT_EQ(why, expected);
      EXPECT_FALSE(glimvex::writeOutputFile(readOnly, "x", 1, &why));
      EXPECT_EQ(why, expected);
    }
  }
  ::close(readOnlyFile);
  EXPECT_EQ(testcommon::readFile(dir.file("kept")), "kept");
  ::close(ends[0]);
  EXPECT_FALSE(glimvex::writeOutputFile("/proc/self/fd/999", "x", 1, &why));
  EXPECT_EQ(why, "cannot write /proc/self/fd/999: descriptor 999 is not open");
}

TEST_F(HostOutputFile, RefusalsSayWhy) {
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_TRUE(glimvex::writeOutputFile(dir.file("plain"), "x", 1, nullptr));
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("folder"), "it is a folder"},
      {dir.file("missing/x.png"), "no folder " + dir.file("missing")},
      {dir.file("plain/x.png"), dir.file("plain") + " is not a folder"},
      {"", "the file name is empty"},
  };
  for (const Case& c : cases) {
    std::string checked, opened;
    EXPECT_FALSE(OutputFile::check(c.path, &checked));
    EXPECT_FALSE(OutputFile::open(c.path, &opened));
    EXPECT_EQ(checked, "cannot write " + c.path + ": " + c.reason);
    EXPECT_EQ(opened, checked);
  }
  EXPECT_EQ(testcommon::listFolder(dir.path()), (std::vector<std::string>{"folder", "plain"}));
  if (geteuid() != 0) {  // root may write anywhere
    ASSERT_EQ(::chmod(dir.file("folder").c_str(), 0500), 0);
    std::string why;
    EXPECT_FALSE(OutputFile::open(dir.file("folder/x.png"), &why));
    EXPECT_NE(why.find("no new files can be made in the folder " + dir.file("folder")), std::string::npos) << why;
    ::chmod(dir.file("folder").c_str(), 0700);
  }
}

}  // namespace
