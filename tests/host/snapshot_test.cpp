// Snapshots (the p key): a new file each time, and nothing that sits at a
// name beforehand can redirect the picture or hold the window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host/snapshot.h"
#include "support.h"

namespace {

std::vector<unsigned char> picture(int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 200);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

TEST(HostSnapshot, NothingMadeBeforehandIsFollowedOrWaitedOn) {
  hosttest::TempDir dir;
  const std::string folder = dir.file("Pictures");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The names a snapshot's temporary file would once have had, made in
  // advance: a link to a file of the user's and a FIFO nobody reads.
  const std::string victim = dir.file("victim.txt");
  {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("precious", f);
    std::fclose(f);
  }
  const std::string pid = std::to_string(getpid());
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/.glimvex-snapshot-" + pid + ".png").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/.glimvex-snapshot-" + std::to_string(getpid() + 1) + ".png").c_str(), 0600), 0);

  const auto px = picture(32, 24);
  std::tm local{};
  const std::time_t when = 1767225600;  // a fixed moment
  localtime_r(&when, &local);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    std::string path, why;
    ASSERT_TRUE(glimvex::host::writeSnapshot(px.data(), 32, 24, folder, when, &path, &why)) << why;
    names.push_back(path);
  }
  EXPECT_EQ(names[0], folder + "/" + glimvex::host::snapshotName(local, 1));
  EXPECT_EQ(names[1], folder + "/" + glimvex::host::snapshotName(local, 2));
  for (const auto& name : names) EXPECT_EQ(hosttest::loadPicture(name).width, 32) << name;
  EXPECT_EQ(hosttest::readFile(victim), "precious");
  std::vector<std::string> files = hosttest::listFolder(folder);
  EXPECT_EQ(files.size(), 4u) << testing::PrintToString(files);  // the two made beforehand, untouched, and two pictures
}

}  // namespace

namespace {

// Where snapshots and recordings go, as other camera programs choose: the
// variable, the user's xdg-user-dirs settings, the usual folder when it is
// there, the home folder.
TEST(HostSnapshot, TheFolderIsTheVariableTheSettingsTheUsualFolderOrHome) {
  hosttest::TempDir dir;
  const std::string home = dir.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  using glimvex::host::userFolder;
  EXPECT_EQ(userFolder(nullptr, nullptr, home, "Pictures"), home) << "no Pictures folder: home, as before";
  EXPECT_EQ(userFolder("", "", home, "Videos"), home);
  ASSERT_EQ(mkdir((home + "/Pictures").c_str(), 0700), 0);
  EXPECT_EQ(userFolder(nullptr, nullptr, home, "Pictures"), home + "/Pictures");
  EXPECT_EQ(userFolder(nullptr, nullptr, home, "Videos"), home) << "each kind its own folder";
  EXPECT_EQ(userFolder(nullptr, "/srv/Bilder", home, "Pictures"), "/srv/Bilder");
  EXPECT_EQ(userFolder("/srv/shots", "/srv/Bilder", home, "Pictures"), "/srv/shots");
  EXPECT_EQ(userFolder("relative/shots", "/srv/Bilder", home, "Pictures"), "/srv/Bilder") << "only an absolute path";
  // A file named Pictures is no folder.
  ASSERT_EQ(mkdir((home + "/x").c_str(), 0700), 0);
  { std::FILE* f = std::fopen((home + "/x/Videos").c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
  EXPECT_EQ(userFolder(nullptr, nullptr, home + "/x", "Videos"), home + "/x");

  std::tm t{};
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 24, t.tm_hour = 10, t.tm_min = 15, t.tm_sec = 30;
  EXPECT_EQ(glimvex::host::recordingName(t), "glimvex-2026-12-24-101530.webm");
  EXPECT_EQ(glimvex::host::recordingName(t, 3), "glimvex-2026-12-24-101530-3.webm");
  EXPECT_EQ(glimvex::host::snapshotName(t, 2), "glimvex-2026-12-24-101530-2.png");
}

}  // namespace
