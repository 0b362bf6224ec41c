// Result files: regular files replaced atomically, FIFOs and devices written
// through and left what they are, and messages that give the real reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "device_nodes.h"
#include "platform/output_file.h"
#include "support.h"

using glimvex::OutputFile;

namespace {

// Uses lstat, so a link is reported as a link and not as the file it points to. A path that does
// not exist gives 0, which matches no file type and no expected permissions.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class HostOutputFile : public testing::Test {
 protected:
  hosttest::TempDir dir;
};

TEST_F(HostOutputFile, ARegularFileAppearsOnlyWhenCompleteAndPrivateUntilThen) {
  // Fixes the umask so that the final mode can be foretold whatever the caller's setting is. It
  // belongs to the whole process, so it is put back below.
  const mode_t old = umask(022);
  const std::string path = dir.file("out.png");
  std::string why;
  {
    auto f = OutputFile::open(path, &why);
    ASSERT_TRUE(f) << why;
    EXPECT_FALSE(f->direct());
    ASSERT_TRUE(f->write("abc", 3, &why)) << why;
    // Only the temporary file, private while it is written.
    const std::vector<std::string> during = hosttest::listFolder(dir.path());
    ASSERT_EQ(during.size(), 1u);
    // rfind with position 0 only tests the start of the name; what follows the prefix is left
    // open.
    EXPECT_EQ(during[0].rfind(".out.png.", 0), 0u) << during[0];
    EXPECT_EQ(modeOf(dir.file(during[0])) & 0777, 0600u);
    ASSERT_TRUE(f->commit(&why)) << why;
  }
  umask(old);
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"out.png"});
  EXPECT_EQ(hosttest::readFile(path), "abc");
  // The usual mode of a new file under this umask: 0666 without 022 is 0644, no longer the
  // temporary file's 0600.
  EXPECT_EQ(modeOf(path) & 0777, 0644u);

  // An abandoned file leaves the old one as it was.
  { ASSERT_TRUE(OutputFile::open(path, &why)->write("xyz", 3, &why)); }
  // The file opened on the line above is destroyed without a commit, so its data and its temporary
  // file must both be gone.
  EXPECT_EQ(hosttest::readFile(path), "abc");
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"out.png"});
}

TEST_F(HostOutputFile, AReplacedFileKeepsItsModeAndALinkStaysALink) {
  const std::string real = dir.file("real.tsv"), link = dir.file("link.tsv");
  std::string why;
  ASSERT_TRUE(glimvex::writeOutputFile(real, "old", 3, &why)) << why;
  // 0640 is neither the temporary file's 0600 nor the 0644 seen for a new file above, so finding
  // it later shows that the mode came from the old file.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // The target is relative and is resolved from the link's own folder, not from the working
  // directory.
  ASSERT_EQ(::symlink("real.tsv", link.c_str()), 0);
  ASSERT_TRUE(glimvex::writeOutputFile(link, "new", 3, &why)) << why;
  EXPECT_TRUE(S_ISLNK(modeOf(link)));
  EXPECT_EQ(hosttest::readFile(real), "new");
  EXPECT_EQ(modeOf(real) & 0777, 0640u);
  EXPECT_EQ(hosttest::listFolder(dir.path()), (std::vector<std::string>{"link.tsv", "real.tsv"}));
}

TEST_F(HostOutputFile, AFifoIsWrittenThroughToItsReader) {
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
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
  // EXPECT on one chain, because an ASSERT that returned here would destroy a thread not yet
  // joined, and that ends the program.
  EXPECT_TRUE(f && f->direct() && f->write(data.data(), data.size(), &why) && f->commit(&why)) << why;
  // The reader stops at end of file, which comes only once the writing end is closed; so f has to
  // go before the join.
  f.reset();
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
  EXPECT_EQ(hosttest::listFolder(dir.path()), std::vector<std::string>{"pipe"});
}

TEST_F(HostOutputFile, DevicesAndDescriptorsAreUsedAsTheyAre) {
  std::string why;
  const auto nodes = testcommon::safeDeviceNodes(dir.path());
  ASSERT_TRUE(nodes) << "no device node this test may safely write to";
  EXPECT_TRUE(glimvex::writeOutputFile(nodes->null, "x", 1, &why)) << why;
  EXPECT_TRUE(S_ISCHR(modeOf(nodes->null)));
  // A full device refuses for the reason it has, not for a folder it cannot write.
  EXPECT_FALSE(glimvex::writeOutputFile(nodes->full, "x", 1, &why));
  // The reason is the system's text for ENOSPC, passed on after the path.
  EXPECT_EQ(why, "cannot write " + nodes->full + ": No space left on device");
  EXPECT_TRUE(S_ISCHR(modeOf(nodes->full)));

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string name = "/dev/fd/" + std::to_string(ends[1]);
  EXPECT_TRUE(glimvex::writeOutputFile(name, "hello", 5, &why)) << why;
  ::close(ends[1]);
  char buf[16] = {};
  // Our writing end is closed by now, so a lost write shows as 0 bytes here and does not leave the
  // read waiting.
  EXPECT_EQ(::read(ends[0], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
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
    // check() and open() must refuse with the same words, so a caller can test a path early and
    // give the user the same reason.
    EXPECT_FALSE(OutputFile::check(c.path, &checked));
    EXPECT_FALSE(OutputFile::open(c.path, &opened));
    EXPECT_EQ(checked, "cannot write " + c.path + ": " + c.reason);
    EXPECT_EQ(opened, checked);
  }
  // None of the refusals left a file behind or made the missing folder.
  EXPECT_EQ(hosttest::listFolder(dir.path()), (std::vector<std::string>{"folder", "plain"}));
  if (geteuid() != 0) {  // root may write anywhere
    // Without write permission on the folder no temporary file can be made in it. The mode is put
    // back afterwards so that the folder can be used and cleared again.
    ASSERT_EQ(::chmod(dir.file("folder").c_str(), 0500), 0);
    std::string why;
    EXPECT_FALSE(OutputFile::open(dir.file("folder/x.png"), &why));
    EXPECT_NE(why.find("no new files can be made in the folder " + dir.file("folder")), std::string::npos) << why;
    ::chmod(dir.file("folder").c_str(), 0700);
  }
}

}  // namespace
