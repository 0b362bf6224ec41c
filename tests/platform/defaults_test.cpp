/*
 * Runs the settings store against actual files in a temporary configuration home, to pin down what
 * a reader gets from a missing, odd, broken, linked or oversized settings file and what saving
 * then does to it. A test prepares the file, opens a store, sets values and calls synchronize(),
 * then opens another store or reads the file to see what reached the disk. Where reports are
 * counted, the LogCapture has to exist before the open or save that should log.
 */
#include "platform/core/defaults.h"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "module/identity.h"
#include "platform/core/log.h"
#include "support.h"

namespace glimvex {
namespace {

using test::LogCapture;
using test::TempConfigHome;

// The caller owns the store it gets. In a call such as `open()->integerForKey("config")` the
// temporary store lives to the end of the full expression, long enough for the read.
std::unique_ptr<SettingsStore> open() { return SettingsStore::defaultsForModuleWithName(kModuleIdentifier); }

TEST(SettingsStore, AbsentFileGivesEmptyDefaultsAndCreatesNothing) {
  TempConfigHome home;
  LogCapture log;
  auto d = open();
  EXPECT_EQ(d->path(), home.moduleFile());
  EXPECT_FALSE(d->stringForKey("config").has_value());
  // A result of 0 cannot tell an absent key from a stored 0 or from text that is no number;
  // stringForKey is the call that shows whether the key is there.
  EXPECT_EQ(d->integerForKey("config"), 0);
  EXPECT_EQ(d->stringForKey("homePage", "fallback"), "fallback");
  EXPECT_FALSE(d->wasInvalid());
  EXPECT_TRUE(d->synchronize());  // nothing pending: nothing written
  EXPECT_FALSE(test::fileExists(home.moduleFile()));
  EXPECT_TRUE(log.lines().empty());
}

TEST(SettingsStore, WrittenThroughAndReadBack) {
  TempConfigHome home;
  {
    // The inner scope destroys this store before the next one is opened, so the values checked
    // below have to come from the file.
    auto d = open();
    d->setInteger(3, "config");
    d->setInteger(-7, "textureType");
    d->setString("https://example.org/x", "homePage");
    ASSERT_TRUE(d->synchronize());
  }
  struct stat st {};
  ASSERT_EQ(stat((home.root() + "/glimvex").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 is access for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto d = open();
  EXPECT_EQ(d->integerForKey("config"), 3);
  EXPECT_EQ(d->stringForKey("config"), std::optional<std::string>("3"));  // a stored integer counts
  EXPECT_EQ(d->integerForKey("textureType"), -7);
  EXPECT_EQ(d->stringForKey("homePage", "x"), "https://example.org/x");
}

TEST(SettingsStore, KeepsWhatElseTheFileHolds) {
  TempConfigHome home;
  home.write(home.moduleFile(), "# my notes\n[Settings]\nconfig=1\nproductPage=https://a.example/\n[Other]\nk=v\n");
  auto d = open();
  EXPECT_EQ(d->integerForKey("config"), 1);
  d->setInteger(4, "config");
  ASSERT_TRUE(d->synchronize());
  const std::string text = home.read(home.moduleFile());
  EXPECT_NE(text.find("# my notes"), std::string::npos);
  EXPECT_NE(text.find("config=4"), std::string::npos);
  EXPECT_NE(text.find("productPage=https://a.example/"), std::string::npos);
  EXPECT_NE(text.find("[Other]"), std::string::npos);
}

TEST(SettingsStore, NonIntegerValueIsPresentButReadsAsZero) {
  TempConfigHome home;
  home.write(home.moduleFile(), "[Settings]\nconfig=lots\n");
  auto d = open();
  EXPECT_EQ(d->stringForKey("config"), std::optional<std::string>("lots"));
  EXPECT_EQ(d->integerForKey("config"), 0);
}

TEST(SettingsStore, BrokenFileIsAbsentLoggedOnceAndKeptUntilNewSettingsAreWritten) {
  TempConfigHome home;
  // The first line looks like a good setting, but the file is rejected as a whole, so config reads
  // as absent below and not as 3.
  const std::string garbage = "config=3\n\x01\x02 this is not a key file {{{\n";
  home.write(home.moduleFile(), garbage);
  LogCapture log;
  {
    auto d = open();
    EXPECT_TRUE(d->wasInvalid());
    EXPECT_FALSE(d->stringForKey("config").has_value());
    auto again = open();  // a second reader does not repeat the report
    EXPECT_TRUE(again->wasInvalid());
  }
  EXPECT_EQ(log.countPrefix("Ignoring settings file " + home.moduleFile()), 1);
  EXPECT_EQ(home.read(home.moduleFile()), garbage);  // reading never overwrites

  auto d = open();
  d->setInteger(1, "config");
  ASSERT_TRUE(d->synchronize());
  // Saving over a broken file must lose nothing: the old bytes end up under the added suffix, and
  // the original name holds valid settings.
  EXPECT_EQ(home.read(home.moduleFile() + ".invalid"), garbage);
  EXPECT_EQ(open()->integerForKey("config"), 1);
  EXPECT_FALSE(open()->wasInvalid());

  // Broken again later: reported again.
  home.write(home.moduleFile(), garbage);
  open();
  // The count runs over the whole test: one report from the first round and one from now. The
  // bytes are the same both times, so the once-only rule must not rest on the content alone.
  EXPECT_EQ(log.countPrefix("Ignoring settings file "), 2);
}

TEST(SettingsStore, WhatABrokenFileSaysReachesTheLogAsOneHarmlessLine) {
  TempConfigHome home;
  // Terminal controls, a carriage return that would hide the start of the
  // line, a C1 control, a byte that is no UTF-8, and a very long line.
  const std::string evil = "\x1b]0;owned\x07\x1b[2J\rEVIL\xc2\x9b\xff" + std::string(100000, 'A') + "\n";
  home.write(home.moduleFile(), evil);
  LogCapture log;
  EXPECT_TRUE(open()->wasInvalid());
  ASSERT_EQ(log.countPrefix("Ignoring settings file " + home.moduleFile()), 1);
  const std::string& line = log.lines().back();
  // The loop looks at single bytes. As unsigned char, the bytes of UTF-8 letters are 0x80 or more
  // and pass, while 0x00 to 0x1f and 0x7f fail. A C1 control encoded as UTF-8 would slip through,
  // hence the search that follows.
  for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control byte " << int(c) << " in the line";
  EXPECT_NE(line.find("\\x1b]0;owned\\x07\\x1b[2J\\rEVIL\\u009b"), std::string::npos) << line.substr(0, 300);
  EXPECT_LE(line.size(), glimvex::kMaxLogLineBytes + 40);
  EXPECT_NE(line.find(" more bytes)"), std::string::npos);

  // What is printable already stays as it is, non-ASCII letters included.
  EXPECT_EQ(glimvex::printableLogText("Caméra «1» \\ ok"), "Caméra «1» \\ ok");
  // Tab and newline take their short forms, other bytes hexadecimal ones. The final c3 would start
  // a two-byte character, but the text ends there, so it is escaped like the invalid ff.
  EXPECT_EQ(glimvex::printableLogText("a\tb\nc\x7f\xff\xc3"), "a\\tb\\nc\\x7f\\xff\\xc3");
}

TEST(SettingsStore, ASettingsFileThatIsALinkKeepsItsLink) {
  TempConfigHome home;
  // A dotfiles folder: the settings file is a link to the real one.
  const std::string real = home.root() + "/dotfiles-glimvex.conf";
  home.write(real, "[Settings]\nconfig=1\n");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  // Writing the file and removing it again leaves its folder behind, which symlink() needs because
  // it creates no missing folders.
  home.write(home.moduleFile(), "");
  std::remove(home.moduleFile().c_str());
  ASSERT_EQ(symlink(real.c_str(), home.moduleFile().c_str()), 0);
  auto d = open();
  EXPECT_EQ(d->integerForKey("config"), 1);
  d->setInteger(4, "config");
  ASSERT_TRUE(d->synchronize());
  struct stat st {};
  // lstat() examines the link itself. With stat() a link replaced by a regular file would go
  // unnoticed.
  ASSERT_EQ(lstat(home.moduleFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The 0600 set on the real file before the save must still be there after it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(open()->integerForKey("config"), 4);
  EXPECT_NE(home.read(real).find("config=4"), std::string::npos);

  // Broken behind its link: the real file is set aside, the link stays.
  home.write(real, "broken {{{\n");
  auto broken = open();
  ASSERT_TRUE(broken->wasInvalid());
  broken->setInteger(2, "config");
  ASSERT_TRUE(broken->synchronize());
  // The backup is named after the link's target and lies beside it, not beside the link.
  EXPECT_EQ(home.read(real + ".invalid"), "broken {{{\n");
  ASSERT_EQ(lstat(home.moduleFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(open()->integerForKey("config"), 2);
}

TEST(SettingsStore, EachBrokenFileIsKeptBesideTheEarlierBackups) {
  TempConfigHome home;
  LogCapture log;
  const std::string suffixes[] = {".invalid", ".invalid.1", ".invalid.2"};
  // Each round breaks the file that the round before had saved properly, so there is something new
  // to set aside every time: the first goes to .invalid, the next to .invalid.1, then .invalid.2.
  for (int i = 0; i < 3; ++i) {
    const std::string garbage = "broken " + std::to_string(i) + " {{{\n";
    home.write(home.moduleFile(), garbage);
    auto d = open();
    ASSERT_TRUE(d->wasInvalid());
    d->setInteger(i, "config");
    ASSERT_TRUE(d->synchronize());
    EXPECT_EQ(log.count("Kept the unreadable settings file as " + home.moduleFile() + suffixes[i]), 1);
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(home.read(home.moduleFile() + suffixes[i]), "broken " + std::to_string(i) + " {{{\n");
  EXPECT_EQ(open()->integerForKey("config"), 2);
}

TEST(SettingsStore, AFifoOrAHugeFileInPlaceOfTheFileIsBrokenNotWaitedOn) {
  TempConfigHome home;
  LogCapture log;
  home.write(home.moduleFile(), "");
  std::remove(home.moduleFile().c_str());
  ASSERT_EQ(mkfifo(home.moduleFile().c_str(), 0600), 0);
  // A reader stuck in open() would hang here; the suite's time-out ends it.
  auto d = open();
  EXPECT_TRUE(d->wasInvalid());
  EXPECT_EQ(log.count("Ignoring settings file " + home.moduleFile() + ": is a FIFO; using default settings"), 1);
  // A save must also succeed with the FIFO in the way, and leave a file under that name that can
  // be read back.
  d->setInteger(3, "config");
  ASSERT_TRUE(d->synchronize());
  EXPECT_EQ(open()->integerForKey("config"), 3);

  // Just over 5 MB, above the 4 MB named in the message. The content is one good setting and one
  // long comment line, so the size alone is what makes it invalid.
  home.write(home.moduleFile(), "[Settings]\nconfig=1\n#" + std::string(5 * 1024 * 1024, 'x') + "\n");
  auto huge = open();
  EXPECT_TRUE(huge->wasInvalid());
  EXPECT_EQ(log.count("Ignoring settings file " + home.moduleFile() + ": larger than 4 MB; using default settings"), 1);
}

TEST(SettingsStore, UnwritableFolderIsReportedAndReturnsFalse) {
  TempConfigHome home;
  // A regular file under the folder's name blocks the save for root too, whom permission bits
  // would not stop.
  home.write(home.root() + "/glimvex", "a file where the folder should be");
  LogCapture log;
  auto d = open();
  d->setInteger(2, "config");
  EXPECT_FALSE(d->synchronize());
  EXPECT_EQ(log.countPrefix("Could not save settings"), 1);
}

TEST(SettingsStore, RelativeConfigHomeIsIgnoredForHomeDotConfig) {
  TempConfigHome home;
  const char* oldHome = getenv("HOME");
  // The text is copied because the setenv() below may invalidate the pointer from getenv(); after
  // that oldHome serves only as a null test.
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.root().c_str(), 1);
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(SettingsStore::directory(), home.root() + "/.config/glimvex");
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace glimvex
