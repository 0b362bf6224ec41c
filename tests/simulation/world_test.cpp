#include <gtest/gtest.h>

#include <cstring>

#include "simulation/BugWorld.h"
#include "simulation/globals.h"
#include "support.h"

using testsupport::LogCapture;

namespace {

class WorldTest : public testsupport::SwarmTest {};

// The table as the program starts, read while the test binary is initialised,
// before any test, reset or preset has written to it (the table's entries are
// constants, set before any code of the program runs).
struct Table {
  int32_t bugs;
  float size, range, threshold, pixelsPerBug;
  glimvex::Size world;
  float xr, yr;
  int32_t texture, setup, delay, listExists;
  uint32_t list;
  int32_t cameraLog;
  bool frame, pixels, lock, settings;
};

Table readTable() {
  return Table{NUM_BUG_NOW,    BUG_SIZE,     SEARCHRANGE,     HAPPINESS_THRESHOLD, pixels_per_pikimin,
               winSize,        xratio,       yratio,          textureType,         first,
               initialDelay,   dispListExists, listID,        firstT,              camImg != nullptr,
               srcData != nullptr, textures != nullptr, mySGVideoSettings != nullptr};
}

const Table kAtStart = readTable();

void expectInitialValues(const Table& t) {
  EXPECT_EQ(t.bugs, 40000);
  EXPECT_EQ(t.size, 0.75f);
  EXPECT_EQ(t.range, 40.0f);
  EXPECT_EQ(t.threshold, 1900.0f);
  EXPECT_EQ(t.pixelsPerBug, 0.0f);
  EXPECT_EQ(t.world.width, 0.0f);
  EXPECT_EQ(t.world.height, 0.0f);
  EXPECT_EQ(t.xr, -1.0f);
  EXPECT_EQ(t.yr, -1.0f);
  EXPECT_EQ(t.texture, 0);
  EXPECT_EQ(t.setup, 1);
  EXPECT_EQ(t.delay, 15);
  EXPECT_EQ(t.listExists, 0);
  EXPECT_EQ(t.list, 0u);
  EXPECT_EQ(t.cameraLog, 1);
  EXPECT_FALSE(t.frame);
  EXPECT_FALSE(t.pixels);
  EXPECT_FALSE(t.lock);
  EXPECT_FALSE(t.settings);
}

TEST(ParameterTable, StartsWithItsInitialValues) {
  SCOPED_TRACE("as the program starts");
  expectInitialValues(kAtStart);
}

TEST(ParameterTable, AResetPutsEveryEntryBackToItsInitialValue) {
  BugPreset().applyPreset(0);
  SEARCHRANGE = 1;
  HAPPINESS_THRESHOLD = 2;
  testsupport::setWorldFor(1440, 900);
  textureType = 2;
  first = 0;
  initialDelay = 3;
  dispListExists = 1;
  listID = 9;
  firstT = 0;
  testsupport::publish(testsupport::indexFrame());
  MonitorObject lock;
  textures = &lock;
  mySGVideoSettings = std::make_unique<UserData>(UserData{1, 2, 3});
  glimvex::resetGlobals();
  SCOPED_TRACE("after a reset");
  expectInitialValues(readTable());
}

struct PresetRow {
  int level;
  int bugs;
  float size;
  float pixelsPerBug;
  int lastTarget;  // the target pixel of the last active bug
};

const PresetRow kRows[] = {
    {0, 3000, 1.4f, 10.0f, 29990},       {1, 8000, 0.88f, 3.7500002f, 29996},
    {2, 13000, 0.75f, 2.3076923f, 29997}, {3, 22000, 0.55f, 1.3636364f, 29998},
    {4, 40000, 0.4f, 0.75f, 29999},
};

TEST_F(WorldTest, PresetsSetTheirRow) {
  BugPreset presets;
  for (const auto& row : kRows) {
    LogCapture log;
    presets.applyPreset(row.level);
    EXPECT_EQ(NUM_BUG_NOW, row.bugs) << "level " << row.level;
    EXPECT_EQ(BUG_SIZE, row.size) << "level " << row.level;
    EXPECT_EQ(pixels_per_pikimin, row.pixelsPerBug) << "level " << row.level;
    EXPECT_TRUE(log.lines.empty());
    Bug last(NUM_BUG_NOW - 1);
    EXPECT_EQ(last.targetPixel(), row.lastTarget) << "level " << row.level;
  }
  // 8000 bugs round to slightly above 3.75, as the single-precision reciprocal gives.
  EXPECT_GT(glimvex::pixelsPerBug(8000), 3.75f);
}

TEST_F(WorldTest, BadLevelsAreReportedAndChangeNothing) {
  BugPreset presets;
  for (int bad : {5, -1, 7, 1 << 30}) {
    presets.applyPreset(4);
    LogCapture log;
    presets.applyPreset(bad);
    ASSERT_EQ(log.lines.size(), 1u) << bad;
    EXPECT_EQ(log.lines[0], "Wrong Level of Deatil! Who is messing with my NIBs?");
    EXPECT_EQ(NUM_BUG_NOW, 40000);
    EXPECT_EQ(BUG_SIZE, 0.4f);
    EXPECT_EQ(pixels_per_pikimin, 0.75f);
  }
  // A bad level still recomputes the pixels per bug from the current count.
  NUM_BUG_NOW = 3000;
  pixels_per_pikimin = 0;
  presets.applyPreset(9);
  EXPECT_EQ(pixels_per_pikimin, 10.0f);
}

TEST_F(WorldTest, CreationMakesAllBugsAtTheCentreAndLogs) {
  struct Case {
    int bugs;
    const char* line;
  };
  for (const Case c : {Case{13000, "Pixels per Bug : 2.307692"}, Case{40000, "Pixels per Bug : 0.750000"}}) {
    NUM_BUG_NOW = c.bugs;
    LogCapture log;
    BugWorld world;
    ASSERT_EQ(world.bugs().size(), 40000u);
    for (int i = 0; i < 40000; ++i) {
      ASSERT_EQ(world.bugs()[i].number, i);
      ASSERT_EQ(world.bugs()[i].p.x, 320);
      ASSERT_EQ(world.bugs()[i].p.y, 240);
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], c.line);
  }
}

TEST_F(WorldTest, CreationDrawsInIdOrder) {
  // Bug i's draws come before bug i+1's: two worlds from the same seed agree,
  // and bug 1 of a world matches a second bug made right after a first one.
  std::srand(42);
  BugWorld world;
  std::srand(42);
  Bug a(0), b(1);
  EXPECT_EQ(world.bugs()[1].direction, b.direction);
  EXPECT_EQ(world.bugs()[1].frames, b.frames);
  EXPECT_EQ(world.bugs()[1].sizeModification, b.sizeModification);
  EXPECT_EQ(world.bugs()[0].halfHappyTimer, a.halfHappyTimer);
}

bool sameBug(const Bug& a, const Bug& b) { return std::memcmp(&a, &b, sizeof(Bug)) == 0; }

TEST_F(WorldTest, FrameStepsOnlyActiveBugs) {
  BugPreset().applyPreset(0);
  BugWorld world;
  testsupport::publish(testsupport::indexFrame());
  const std::vector<Bug> before = world.bugs();
  world.drawNow();  // no GL context: the GL calls go nowhere
  for (int i = 0; i < 3000; ++i) {
    const int expected = before[i].frames + 1 > 5 ? 0 : before[i].frames + 1;
    ASSERT_EQ(world.bugs()[i].frames, expected) << i;
  }
  for (int i = 3000; i < 40000; ++i) ASSERT_TRUE(sameBug(world.bugs()[i], before[i])) << i;
}

TEST_F(WorldTest, DroppedBugsResumeWhereTheyStopped) {
  BugPreset presets;
  presets.applyPreset(4);
  BugWorld world;
  testsupport::publish(testsupport::indexFrame());
  for (int f = 0; f < 30; ++f) world.updateOnly();
  const std::vector<Bug> frozen = world.bugs();

  presets.applyPreset(0);
  for (int f = 0; f < 30; ++f) world.updateOnly();
  for (int i = 3000; i < 40000; ++i) ASSERT_TRUE(sameBug(world.bugs()[i], frozen[i])) << i;

  // Back at level 4 a formerly dropped bug steps on from its frozen state.
  presets.applyPreset(4);
  world.updateOnly();
  for (int i : {3000, 20000, 39999}) {
    const Bug& b = world.bugs()[i];
    EXPECT_EQ(b.frames, frozen[i].frames + 1 > 5 ? 0 : frozen[i].frames + 1) << i;
    const bool sampled = b.frames == 0;
    if (!sampled) {
      EXPECT_DOUBLE_EQ(b.color.x, frozen[i].color.x + (frozen[i].new_color.x - frozen[i].color.x) * 0.2);
    }
    EXPECT_NEAR(b.opacity, frozen[i].opacity, 0.0500001) << i;
  }
}

}  // namespace
