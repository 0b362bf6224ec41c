#include <gtest/gtest.h>

#include <cstring>

#include "simulation/BugWorld.h"
#include "simulation/ParameterTable.h"
#include "support.h"

using testsupport::LogCapture;

namespace {

class WorldTest : public testsupport::SwarmTest {};

// Before any preset or world exists.
TEST(ParameterTable, StartsWithItsInitialValues) {
  const glimvex::ParameterTable t;
  EXPECT_EQ(t.NUM_BUG_NOW, 40000);
  EXPECT_EQ(t.BUG_SIZE, 0.75f);
  EXPECT_EQ(t.SEARCHRANGE, 40.0f);
  EXPECT_EQ(t.HAPPINESS_THRESHOLD, 1900.0f);
  EXPECT_EQ(t.pixels_per_pikimin, 0.0f);
  EXPECT_EQ(t.winSize.width, 0.0f);
  EXPECT_EQ(t.winSize.height, 0.0f);
  EXPECT_EQ(t.xratio, -1.0f);
  EXPECT_EQ(t.yratio, -1.0f);
  EXPECT_EQ(t.textureType, 0);
  EXPECT_EQ(t.first, 1);
  EXPECT_EQ(t.initialDelay, 15);
  EXPECT_EQ(t.dispListExists, 0);
  EXPECT_EQ(t.listID, 0u);
  EXPECT_EQ(t.camImg, nullptr);
  EXPECT_EQ(t.srcData, nullptr);
  EXPECT_EQ(t.textures, nullptr);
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
  BugPreset presets(table);
  for (const auto& row : kRows) {
    LogCapture log;
    presets.applyPreset(row.level);
    EXPECT_EQ(table.NUM_BUG_NOW, row.bugs) << "level " << row.level;
    EXPECT_EQ(table.BUG_SIZE, row.size) << "level " << row.level;
    EXPECT_EQ(table.pixels_per_pikimin, row.pixelsPerBug) << "level " << row.level;
    EXPECT_TRUE(log.lines.empty());
    Bug last(table.NUM_BUG_NOW - 1, table);
    EXPECT_EQ(last.targetPixel(table), row.lastTarget) << "level " << row.level;
  }
  // 8000 bugs round to slightly above 3.75, as the single-precision reciprocal gives.
  EXPECT_GT(glimvex::pixelsPerBug(8000), 3.75f);
}

TEST_F(WorldTest, BadLevelsAreReportedAndChangeNothing) {
  BugPreset presets(table);
  for (int bad : {5, -1, 7, 1 << 30}) {
    presets.applyPreset(4);
    LogCapture log;
    presets.applyPreset(bad);
    ASSERT_EQ(log.lines.size(), 1u) << bad;
    EXPECT_EQ(log.lines[0], "Wrong Level of Deatil! Who is messing with my NIBs?");
    EXPECT_EQ(table.NUM_BUG_NOW, 40000);
    EXPECT_EQ(table.BUG_SIZE, 0.4f);
    EXPECT_EQ(table.pixels_per_pikimin, 0.75f);
  }
  // A bad level still recomputes the pixels per bug from the current count.
  table.NUM_BUG_NOW = 3000;
  table.pixels_per_pikimin = 0;
  presets.applyPreset(9);
  EXPECT_EQ(table.pixels_per_pikimin, 10.0f);
}

TEST_F(WorldTest, CreationMakesAllBugsAtTheCentreAndLogs) {
  struct Case {
    int bugs;
    const char* line;
  };
  for (const Case c : {Case{13000, "Pixels per Bug : 2.307692"}, Case{40000, "Pixels per Bug : 0.750000"}}) {
    table.NUM_BUG_NOW = c.bugs;
    LogCapture log;
    BugWorld world(table);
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
  table.random.reseed(42);
  BugWorld world(table);
  table.random.reseed(42);
  Bug a(0, table), b(1, table);
  EXPECT_EQ(world.bugs()[1].direction, b.direction);
  EXPECT_EQ(world.bugs()[1].frames, b.frames);
  EXPECT_EQ(world.bugs()[1].sizeModification, b.sizeModification);
  EXPECT_EQ(world.bugs()[0].halfHappyTimer, a.halfHappyTimer);
}

bool sameBug(const Bug& a, const Bug& b) { return std::memcmp(&a, &b, sizeof(Bug)) == 0; }

TEST_F(WorldTest, FrameStepsOnlyActiveBugs) {
  BugPreset(table).applyPreset(0);
  BugWorld world(table);
  testsupport::publish(table, testsupport::indexFrame());
  const std::vector<Bug> before = world.bugs();
  world.drawNow();  // no GL context: the GL calls go nowhere
  for (int i = 0; i < 3000; ++i) {
    const int expected = before[i].frames + 1 > 5 ? 0 : before[i].frames + 1;
    ASSERT_EQ(world.bugs()[i].frames, expected) << i;
  }
  for (int i = 3000; i < 40000; ++i) ASSERT_TRUE(sameBug(world.bugs()[i], before[i])) << i;
}

TEST_F(WorldTest, DroppedBugsResumeWhereTheyStopped) {
  BugPreset presets(table);
  presets.applyPreset(4);
  BugWorld world(table);
  testsupport::publish(table, testsupport::indexFrame());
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

namespace {

// Two worlds over two tables, as two module views make them: each runs with
// its own count, size, coordinates and frame, whichever was made last.
TEST(TwoWorlds, EachRunsWithItsOwnTable) {
  glimvex::ParameterTable coarse, fine;
  testsupport::setWorldFor(coarse, 640, 480);
  testsupport::setWorldFor(fine, 1440, 900);
  BugPreset(coarse).applyPreset(0);
  BugWorld coarseWorld(coarse);
  BugPreset(fine).applyPreset(4);
  BugWorld fineWorld(fine);
  coarseWorld.publishFrame(testsupport::indexFrame());

  EXPECT_EQ(coarse.NUM_BUG_NOW, 3000);
  EXPECT_EQ(coarse.BUG_SIZE, 1.4f);
  EXPECT_EQ(coarse.pixels_per_pikimin, 10.0f);
  EXPECT_EQ(fine.pixels_per_pikimin, 0.75f);
  EXPECT_EQ(coarseWorld.bugs()[0].p.x, 320);
  EXPECT_EQ(fineWorld.bugs()[0].p.x, 384);
  EXPECT_EQ(fine.camImg, nullptr);

  const std::vector<Bug> coarseBefore = coarseWorld.bugs(), fineBefore = fineWorld.bugs();
  coarseWorld.updateOnly();
  fineWorld.updateOnly();
  EXPECT_NE(coarseWorld.bugs()[2999].frames, coarseBefore[2999].frames);
  EXPECT_TRUE(sameBug(coarseWorld.bugs()[3000], coarseBefore[3000]));
  EXPECT_NE(fineWorld.bugs()[39999].frames, fineBefore[39999].frames);
  // Only the world with a frame has sampled it: bug 5 (frames 5 -> 0) of the coarse world.
  for (int i = 0; i < 3000; ++i) {
    if (coarseWorld.bugs()[i].frames != 0) continue;
    EXPECT_EQ(testsupport::decodeIndex(coarseWorld.bugs()[i].new_color.x, coarseWorld.bugs()[i].new_color.y), 10 * i);
    EXPECT_TRUE(fineWorld.bugs()[i].new_color.isEqual(myPoint(0, 0, 0))) << i;
  }
}

}  // namespace
