// --add-to-xscreensaver on real ~/.xscreensaver files: data/ holds one that
// xscreensaver-settings 6.06 wrote, and the same after glimvex added itself
// and xscreensaver-settings read it and wrote it back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "host/xscreensaver_file.h"
#include "support.h"

namespace {

using glimvex::host::addGlimvexProgram;
using glimvex::host::XScreenSaverEdit;
using Outcome = XScreenSaverEdit::Outcome;

std::string data(const std::string& name) { return hosttest::readFile(hosttest::sourceDir() + "/tests/host/data/" + name); }

// The text without the line that holds `needle`.
std::string without(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  if (at == std::string::npos) return text;
  const size_t start = text.rfind('\n', at) + 1;
  return text.substr(0, start) + text.substr(text.find('\n', at) + 1);
}

TEST(XScreenSaverFile, AddsTheEntryAsXScreenSaverSettingsWritesItAndKeepsEveryOtherByte) {
  const std::string written = data("settings-written.xscreensaver");
  const std::string rewritten = data("settings-rewritten-with-glimvex.xscreensaver");
  ASSERT_NE(written.find("programs:"), std::string::npos);
  const XScreenSaverEdit edit = addGlimvexProgram(written);
  ASSERT_EQ(edit.outcome, Outcome::Added);
  // Taking our line out gives the file back, byte for byte.
  EXPECT_EQ(without(edit.text, "\"Glimvex\""), written);
  // Our line is the one xscreensaver-settings wrote back, in the same place:
  // the last of the list, before the empty line that ends it.
  const auto lineOf = [](const std::string& text) {
    const size_t at = text.find("\"Glimvex\"");
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start + 1) + text.substr(text.find('\n', at) + 1, 20);
  };
  EXPECT_EQ(lineOf(edit.text), lineOf(rewritten));
  EXPECT_NE(edit.text.find("squirtorus --root\t\t\t    \\n\\\n  GL: "), std::string::npos);
  // The file as xscreensaver-settings wrote it back already runs glimvex.
  EXPECT_EQ(addGlimvexProgram(rewritten).outcome, Outcome::AlreadyThere);
  EXPECT_EQ(addGlimvexProgram(edit.text).outcome, Outcome::AlreadyThere);
}

TEST(XScreenSaverFile, FindsGlimvexInAnyFormOfEntryAndAddsToListsEditedByHand) {
  struct Case {
    const char* text;
    Outcome outcome;
    const char* result;  // the programs list afterwards, when added
  };
  const Case cases[] = {
      {"programs: \\\n  - GL: glimvex --root \\n\\\n  maze -root \\n\n", Outcome::AlreadyThere, ""},
      {"programs:  \\\n\t\t\"Mine\" /usr/local/bin/glimvex -root --detail 4 \\n\\\n\n", Outcome::AlreadyThere, ""},
      {"programs: \\\n  GL: glimvexx --root \\n\\\n  GL: \"glimvex\" rubik --root \\n\\\n\n", Outcome::Added,
       "programs: \\\n  GL: glimvexx --root \\n\\\n  GL: \"glimvex\" rubik --root \\n\\\n"
       "  GL: \t\t     \"Glimvex\" \tglimvex --root\t\t\t\t    \\n\\\n\n"},
      // The last entry ends the resource itself (no continuation).
      {"a: 1\nprograms: maze -root \\n\\\n  rubik -root\nb: 2\n", Outcome::Added,
       "a: 1\nprograms: maze -root \\n\\\n  rubik -root \\n\\\n"
       "  GL: \t\t     \"Glimvex\" \tglimvex --root\t\t\t\t    \\n\nb: 2\n"},
      {"programs:\r\nx: y\r\n", Outcome::Added,
       "programs:\\\r\n  GL: \t\t     \"Glimvex\" \tglimvex --root\t\t\t\t    \\n\r\nx: y\r\n"},
      // The file ends inside the list.
      {"programs: \\\n  maze -root \\n\\", Outcome::Added,
       "programs: \\\n  maze -root \\n\\\n  GL: \t\t     \"Glimvex\" \tglimvex --root\t\t\t\t    \\n\n"},
      // The last entry ends without "\n": it is ended before ours follows.
      {"programs: \\\n  rubik -root \\\n\n", Outcome::Added,
       "programs: \\\n  rubik -root  \\n\\\n  GL: \t\t     \"Glimvex\" \tglimvex --root\t\t\t\t    \\n\\\n\n"},
      // Only a resource at the start of a line counts.
      {"comment: no programs: here\n", Outcome::NoPrograms, ""},
      {"", Outcome::NoPrograms, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const XScreenSaverEdit edit = addGlimvexProgram(c.text);
    EXPECT_EQ(edit.outcome, c.outcome);
    if (c.outcome == Outcome::Added) {
      EXPECT_EQ(edit.text, c.result);
      EXPECT_EQ(addGlimvexProgram(edit.text).outcome, Outcome::AlreadyThere);
    }
  }
}

class XScreenSaverProgram : public testing::Test {
 protected:
  std::vector<std::string> env() { return hosttest::environmentFor(dir, false, {{"HOME", dir.path()}}); }
  std::string file() const { return dir.file(".xscreensaver"); }
  hosttest::TempDir dir;
};

TEST_F(XScreenSaverProgram, AddsItselfOnceWithABackupAndSaysWhatItDid) {
  const std::string written = data("settings-written.xscreensaver");
  { std::ofstream(file()) << written; }
  chmod(file().c_str(), 0640);
  hosttest::Run r = hosttest::runGlimvex({"--add-to-xscreensaver"}, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "glimvex: added Glimvex to the programs in " + file() + " (the previous file is kept as " +
                       file() + ".bak)\n");
  EXPECT_EQ(hosttest::readFile(file()), addGlimvexProgram(written).text);
  EXPECT_EQ(hosttest::readFile(file() + ".bak"), written);
  struct stat st{};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const std::vector<std::string> files = hosttest::listFolder(dir.path());
  EXPECT_EQ(files.size(), 2u) << "no temporary file left";

  // Again: nothing to do, nothing touched.
  r = hosttest::runGlimvex({"--add-to-xscreensaver"}, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "glimvex: " + file() + " already runs glimvex; nothing changed\n");
  EXPECT_EQ(hosttest::readFile(file()), addGlimvexProgram(written).text);
  EXPECT_EQ(hosttest::listFolder(dir.path()).size(), 2u);

  // A later edit keeps the first backup.
  { std::ofstream(file()) << written; }
  r = hosttest::runGlimvex({"--add-to-xscreensaver"}, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(hosttest::fileExists(file() + ".bak.1"));
  EXPECT_EQ(hosttest::readFile(file() + ".bak"), written);
}

TEST_F(XScreenSaverProgram, ALinkedFileIsEditedWhereItLivesAndAMissingOneIsNotMade) {
  hosttest::Run r = hosttest::runGlimvex({"--add-to-xscreensaver"}, env());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "glimvex: " + file() +
                       " does not exist yet; run xscreensaver-settings once (it writes the file), then this again\n");
  EXPECT_FALSE(hosttest::fileExists(file()));

  const std::string written = data("settings-written.xscreensaver");
  mkdir(dir.file("dotfiles").c_str(), 0700);
  { std::ofstream(dir.file("dotfiles/xscreensaver")) << written; }
  ASSERT_EQ(symlink("dotfiles/xscreensaver", file().c_str()), 0);
  r = hosttest::runGlimvex({"--add-to-xscreensaver"}, env());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  char target[256] = {};
  ASSERT_GT(readlink(file().c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "dotfiles/xscreensaver");
  EXPECT_EQ(hosttest::readFile(dir.file("dotfiles/xscreensaver")), addGlimvexProgram(written).text);
}

}  // namespace
