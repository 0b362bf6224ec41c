#include <gtest/gtest.h>

#include <cmath>

#include "simulation/Bug.h"
#include "simulation/BugWorld.h"
#include "simulation/ParameterTable.h"
#include "support.h"

using testsupport::decodeIndex;
using testsupport::Script;

namespace {

class BugTest : public testsupport::SwarmTest {
 protected:
  // A bug that will not sample, steer or be kicked in its next step unless asked to.
  Bug quietBug(double x = 320, double y = 240) {
    Bug b(0, table);
    b.p = myPoint(x, y, 0);
    b.frames = 0;
    b.happyTimer = b.walkTimer = b.halfHappyTimer = 0;
    b.pendingTurn = 0;
    return b;
  }
};

TEST_F(BugTest, CreationDrawsInOrder) {
  table.BUG_SIZE = 0.5f;
  // frames, direction, size factor, likes, state, halfHappyTimer
  Script::rand({5 * 7 + 3, 360 * 2 + 123, 0, 8 + 6, 2 * 5 + 1, 29 * 3 + 28});
  Bug b(17, table);
  EXPECT_TRUE(Script::exhausted());
  EXPECT_EQ(Script::randCalls(), 6);
  EXPECT_EQ(b.frames, 3);
  EXPECT_EQ(b.number, 17);
  EXPECT_EQ(b.direction, 123.0f);
  EXPECT_EQ(b.sizeModification, 1 + static_cast<double>(-0.5f * 0.3f));  // r = 0: the low end
  EXPECT_EQ(b.size, b.sizeModification * 0.5f);
  EXPECT_EQ(b.likes, 6);
  EXPECT_EQ(b.state, 1);
  EXPECT_EQ(b.halfHappyTimer, 28);
  EXPECT_EQ(b.speed, 1.0f);
  EXPECT_EQ(b.opacity, 0.0f);
  EXPECT_EQ(b.previousState, 1);
  EXPECT_EQ(b.walkTimer, 0);
  EXPECT_EQ(b.happyTimer, 0);
  EXPECT_EQ(b.myHappyness, 0.0f);
  EXPECT_TRUE(b.p.isEqual(myPoint(320, 240, 0)));
  for (const myPoint* v : {&b.color, &b.new_color, &b.tempPoint, &b.objective}) EXPECT_TRUE(v->isEqual(myPoint()));
}

struct StateCase {
  float happyness;
  int startState;
  int expectedState;
  int expectedPrevious;
};

TEST_F(BugTest, StateThresholds) {
  const float T = 1900;
  const StateCase cases[] = {
      {std::nextafter(T, 0.0f), 1, 0, 1}, {T, 0, 2, 0},   {std::nextafter(2 * T, 0.0f), 1, 2, 1},
      {2 * T, 0, 1, 0},                   {195075, 2, 1, 7}, {0, 2, 0, 7},
  };
  for (const auto& c : cases) {
    Bug b = quietBug();
    b.state = c.startState;
    b.previousState = 7;  // a half-happy state is never recorded, so 7 survives it
    b.myHappyness = c.happyness;
    b.decideState(table);
    EXPECT_EQ(b.state, c.expectedState) << c.happyness;
    EXPECT_EQ(b.previousState, c.expectedPrevious) << c.happyness;
  }
}

TEST_F(BugTest, FirstStepIsAlwaysHappyAndFirstDrawIsTheFourth) {
  Bug b = quietBug();
  b.state = 1;
  b.frames = 0;  // samples at its 6th step; no frame is current anyway
  const float expected[] = {0.05f, 0.1f, 0.15f};
  for (float e : expected) {
    b.update(table);
    EXPECT_EQ(b.state, 0);
    EXPECT_NEAR(b.opacity, e, 1e-7);
    EXPECT_FALSE(static_cast<double>(b.opacity) > 0.2);
  }
  b.update(table);
  EXPECT_EQ(b.opacity, 0.2f);  // the float nearest 0.2, which lies above 0.2
  EXPECT_TRUE(static_cast<double>(b.opacity) > 0.2);
  EXPECT_EQ(b.previousState, 0);
}

TEST_F(BugTest, StateRules) {
  {  // walking accelerates by 0.3 while below 9 and fades
    Bug b = quietBug();
    b.myHappyness = 4000;
    b.speed = 8.8f;
    b.opacity = 0.5f;
    b.update(table);
    EXPECT_EQ(b.state, 1);
    EXPECT_FLOAT_EQ(b.speed, 9.1f);
    EXPECT_FLOAT_EQ(b.opacity, 0.45f);
    b.update(table);
    EXPECT_FLOAT_EQ(b.speed, 9.1f);
    b.speed = 9;
    b.update(table);
    EXPECT_EQ(b.speed, 9.0f);
  }
  for (int previous : {1, 0}) {  // half-happy creeps at 1 and fades in from walking, out from happy
    Bug b = quietBug();
    b.myHappyness = 2000;
    b.state = previous;
    b.speed = 6;
    b.opacity = 0.5f;
    b.update(table);
    EXPECT_EQ(b.state, 2);
    EXPECT_EQ(b.speed, 1.0f);
    EXPECT_FLOAT_EQ(b.opacity, previous == 1 ? 0.52f : 0.48f);
    b.update(table);  // still half-happy: previousState keeps what came before
    EXPECT_FLOAT_EQ(b.opacity, previous == 1 ? 0.54f : 0.46f);
  }
  {  // happy decays speed by 15 %
    Bug b = quietBug();
    b.speed = 2;
    b.update(table);
    EXPECT_FLOAT_EQ(b.speed, 1.7f);
  }
}

TEST_F(BugTest, TimersPaceSteering) {
  struct Case {
    float happyness;
    int timerStart;
    int steps;  // steps until the steering one
  };
  // Walking steers when its timer passes 10, half-happy when it passes 15, happy when it passes 50.
  for (const Case c : {Case{4000, 0, 11}, Case{2000, 0, 16}, Case{0, 0, 51}}) {
    Bug b = quietBug(300, 300);  // without a frame every steering heads for (300, 300)
    b.frames = -1000;            // no sampling during the test
    b.myHappyness = c.happyness;
    b.direction = 90;
    b.tempPoint = myPoint();
    b.speed = 0;
    int steeredAt = -1;
    for (int step = 1; step <= c.steps && steeredAt < 0; ++step) {
      if (c.happyness == 0) Script::drand48({0.999});
      b.update(table);
      b.p = myPoint(300, 300, 0);
      if (b.pendingTurn != 0 || b.direction != 90) steeredAt = step;
    }
    EXPECT_EQ(steeredAt, c.steps) << c.happyness;
    if (c.happyness == 4000) {
      EXPECT_EQ(b.walkTimer, 0);
    }
    if (c.happyness == 2000) {
      EXPECT_EQ(b.halfHappyTimer, 0);
    }
    if (c.happyness == 0) {
      EXPECT_EQ(b.happyTimer, 29);  // floor(0.999 * 30)
      EXPECT_FLOAT_EQ(b.speed, 3.4f);
    }
  }
}

TEST_F(BugTest, PendingTurnIsAppliedAThirdAtATime) {
  Bug b = quietBug();
  b.frames = -1000;
  b.direction = 0;
  b.pendingTurn = 90;
  b.update(table);
  EXPECT_FLOAT_EQ(b.direction, 30);
  EXPECT_FLOAT_EQ(b.pendingTurn, 60);
  b.update(table);
  EXPECT_FLOAT_EQ(b.direction, 50);
  for (int i = 2; i < 11; ++i) b.update(table);
  EXPECT_NEAR(b.pendingTurn / 90, std::pow(2.0 / 3.0, 11), 1e-5);  // about 1.2 % left
  EXPECT_NEAR(b.direction + b.pendingTurn, 90, 1e-4);
}

TEST_F(BugTest, EdgeKicks) {
  struct Case {
    double x, y;
    int kicks;
  };
  const Case cases[] = {
      {0, 240, 1}, {640, 240, 1}, {0.0001, 240, 0}, {320, 0, 1}, {320, 480, 1}, {0, 0, 2}, {640, 480, 2},
      {320, 240, 0},
  };
  for (const auto& c : cases) {
    Bug b = quietBug(c.x, c.y);
    b.frames = -1000;
    b.direction = 10;
    b.speed = 0;
    // x kick: r = 5000000 turns by 0; y kick: r = 0 draws -90, subtracted: +90.
    Script::clear();
    if (c.x == 0 || c.x == 640) Script::rand({5000000});
    if (c.y == 0 || c.y == 480) Script::rand({0});
    b.update(table);
    EXPECT_EQ(Script::randCalls(), c.kicks) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(b.direction, (c.y == 0 || c.y == 480) ? 100 : 10) << c.x << "," << c.y;
  }
}

TEST_F(BugTest, MoveThenClampOntoTheEdge) {
  Bug b = quietBug(639, 1);
  b.frames = -1000;
  b.direction = -45;
  b.speed = 4.0f / 0.85f;  // happy: 4 after the decay
  b.update(table);
  EXPECT_EQ(b.p.x, 640);  // put back exactly onto the edge ...
  EXPECT_EQ(b.p.y, 0);
  Script::clear();
  b.update(table);  // ... and kicked on the next step, at the corner twice
  EXPECT_EQ(Script::randCalls(), 2);

  Bug m = quietBug(100.1, 200.3);
  m.frames = -1000;
  m.direction = 33;
  m.speed = 3;
  for (int i = 0; i < 10; ++i) {
    m.update(table);
    ASSERT_EQ(m.p.x, static_cast<double>(static_cast<float>(m.p.x)));  // stored in single precision
    ASSERT_EQ(m.p.y, static_cast<double>(static_cast<float>(m.p.y)));
    ASSERT_EQ(m.p.z, 0);
  }
}

TEST_F(BugTest, SamplingAddressesAtTheWorldsEdges) {
  testsupport::publish(table, testsupport::indexFrame());
  struct Case {
    double x, y;
    int column, frameRow;
  };
  const Case cases[] = {
      {0, 0, 0, 149},     // bottom of the world is the frame's last row
      {0, 480, 0, 0},     // top of the world is the frame's first row
      {640, 240, 199, 149 - 74},
      {640, 480, 199, 0},
      {3.21, 3.21, 1, 148},  // the corner of pixel (1, 1) measured from the bottom
  };
  for (const auto& c : cases) {
    Bug b = quietBug(c.x, c.y);
    b.color = myPoint(0, 0, 0);
    b.updateColorTables(table);
    EXPECT_EQ(decodeIndex(b.tempPoint.x, b.tempPoint.y), c.frameRow * 200 + c.column) << c.x << "," << c.y;
    EXPECT_EQ(b.tempPoint.z, 7);
    EXPECT_EQ(b.myHappyness, static_cast<float>(b.color.mse(b.tempPoint)));
  }
}

TEST_F(BugTest, TargetPixelsPerLevel) {
  testsupport::publish(table, testsupport::indexFrame());
  BugPreset presets(table);
  struct Case {
    int level, id, pixel;
  };
  for (const Case c : {Case{4, 39999, 29999}, Case{4, 4, 3}, Case{4, 5, 3}, Case{4, 6, 4}, Case{0, 2999, 29990},
                       Case{0, 21, 210}, Case{2, 12999, 29997}}) {
    presets.applyPreset(c.level);
    Bug b = quietBug();
    b.number = c.id;
    b.updateColorTables(table);
    EXPECT_EQ(decodeIndex(b.new_color.x, b.new_color.y), c.pixel) << c.level << "/" << c.id;
  }
}

TEST_F(BugTest, NoFrameReadsNothing) {
  Bug b = quietBug();
  b.new_color = myPoint(1, 2, 3);
  b.tempPoint = myPoint(4, 5, 6);
  b.myHappyness = 77;
  b.updateColorTables(table);
  EXPECT_TRUE(b.new_color.isEqual(myPoint(1, 2, 3)));
  EXPECT_TRUE(b.tempPoint.isEqual(myPoint(4, 5, 6)));
  EXPECT_EQ(b.myHappyness, 77);
  const myPoint target = b.whereToGo(table);
  EXPECT_TRUE(target.isEqual(myPoint(300, 300, 0)));
  EXPECT_EQ(b.myHappyness, 77);
  EXPECT_TRUE(b.tempPoint.isEqual(myPoint(4, 5, 6)));

  // A frame object without pixels counts as no frame too.
  table.srcData = nullptr;
  table.camImg = testsupport::indexFrame();
  EXPECT_TRUE(b.whereToGo(table).isEqual(myPoint(300, 300, 0)));
}

// World point of camera column c and row r (rows from the bottom).
myPoint worldPoint(const glimvex::ParameterTable& table, int c, int r) {
  return myPoint(static_cast<float>(c) / table.xratio, static_cast<float>(r) / table.yratio, 0);
}

TEST_F(BugTest, SearchRadiusFollowsTheState) {
  // The bug sits over column 100, row 70; the only matching pixel is the
  // upper right candidate of the state's radius.
  struct Case {
    int state;
    int left, right, low, high;
  };
  const Case cases[] = {
      {0, 97, 102, 67, 72},  // 40/14 = 2.857: uneven offsets
      {2, 95, 105, 65, 75},  // 40/7 = 5.714
      {1, 60, 140, 30, 110},
  };
  for (const auto& c : cases) {
    auto frame = std::make_unique<testsupport::Frame>();
    frame->fill(200, 200, 200);
    frame->set((149 - c.high) * 200 + c.right, 10, 20, 30);
    frame->set((149 - 70) * 200 + 100, 100, 100, 100);
    testsupport::publish(table, std::move(frame));
    const myPoint at = worldPoint(table, 100, 70);
    Bug b = quietBug(at.x + 0.5, at.y + 0.5);
    ASSERT_EQ(static_cast<int>(table.xratio * b.p.x), 100);
    ASSERT_EQ(static_cast<int>(table.yratio * b.p.y), 70);
    b.state = c.state;
    b.color = myPoint(10, 20, 30);
    b.myHappyness = -1;
    const myPoint target = b.whereToGo(table);
    EXPECT_TRUE(target.isEqual(worldPoint(table, c.right, c.high))) << "state " << c.state;
    EXPECT_EQ(b.myHappyness, 90 * 90 + 80 * 80 + 70 * 70) << "the centre candidate's error";
    // the last candidate read was the upper right one
    EXPECT_TRUE(b.tempPoint.isEqual(myPoint(10, 20, 30)));
  }
}

TEST_F(BugTest, SearchTiesGoToTheFirstCandidate) {
  auto frame = std::make_unique<testsupport::Frame>();
  frame->fill(50, 50, 50);
  testsupport::publish(table, std::move(frame));
  const myPoint at = worldPoint(table, 100, 70);
  Bug b = quietBug(at.x + 0.5, at.y + 0.5);
  b.state = 1;
  EXPECT_TRUE(b.whereToGo(table).isEqual(worldPoint(table, 60, 30)));  // all nine equal: (L, D)

  // Two equal best candidates: (C, M) comes before (R, U).
  frame = std::make_unique<testsupport::Frame>();
  frame->fill(50, 50, 50);
  frame->set((149 - 70) * 200 + 100, 0, 0, 0);
  frame->set((149 - 110) * 200 + 140, 0, 0, 0);
  testsupport::publish(table, std::move(frame));
  b.color = myPoint(0, 0, 0);
  EXPECT_TRUE(b.whereToGo(table).isEqual(worldPoint(table, 100, 70)));
}

TEST_F(BugTest, SearchClampsAtTheEdges) {
  testsupport::publish(table, testsupport::indexFrame());
  Bug b = quietBug(0, 0);  // column 0, frame row 149
  b.state = 1;
  b.color = myPoint(0, 0, 7);  // pixel 0 of the index frame is the closest colour
  // Candidates: columns 0, 0, 40 and rows 0, 0, 40 (from the bottom); the closest
  // colour among them is pixel 21800, column 0 of row 40.
  const myPoint target = b.whereToGo(table);
  EXPECT_TRUE(target.isEqual(worldPoint(table, 0, 40)));
}

// Without a frame every steering heads for (300, 300). The pending turn grows
// by f = (1 - cos(angle to the target)) * 57.295 when the target lies
// counter-clockwise of the heading (or straight on), and is replaced by -f
// when it lies clockwise.
struct SteeringCase {
  const char* name;
  double x, y;      // where the bug is
  float direction;  // its heading, degrees
  float turn;       // pending turn before
  double residue;   // blue left in tempPoint.z by the last read
  myPoint objective;
  float expectedTurn;
  float tolerance;
};

class Steering : public BugTest, public ::testing::WithParamInterface<SteeringCase> {};

TEST_P(Steering, TurnsTowardsTheTarget) {
  const SteeringCase c = GetParam();
  Bug b = quietBug(c.x, c.y);
  b.direction = c.direction;
  b.pendingTurn = c.turn;
  b.tempPoint = myPoint(9, 9, c.residue);
  b.think(table);
  EXPECT_EQ(b.tempPoint.x, 300);
  EXPECT_EQ(b.tempPoint.y, 300);
  EXPECT_EQ(b.tempPoint.z, c.residue) << "the read's blue stays";
  EXPECT_NEAR(b.objective.x, c.objective.x, 1e-12);
  EXPECT_NEAR(b.objective.y, c.objective.y, 1e-12);
  EXPECT_NEAR(b.objective.z, c.objective.z, 1e-12);
  EXPECT_NEAR(b.pendingTurn, c.expectedTurn, c.tolerance);
}

constexpr double kHalfRoot2 = 0.70710678118654752;  // the square root of a half

INSTANTIATE_TEST_SUITE_P(
    WithoutAFrame, Steering,
    ::testing::Values(
        // On the target: no objective, so c == d and the turn grows by exactly 57.295.
        SteeringCase{"on_the_target", 300, 300, 0, 1, 0, myPoint(0, 0, 0), 1 + 57.295f, 0},
        // Heading east from the left of the target: straight on, no turn.
        SteeringCase{"straight_on", 100, 300, 0, 0, 0, myPoint(1, 0, 0), 0, 1e-4f},
        // Heading east with the target due north (counter-clockwise): the turn grows.
        SteeringCase{"counter_clockwise", 300, 100, 0, 5, 0, myPoint(0, 1, 0), 5 + 57.295f, 1e-3f},
        // Target due south (clockwise): the pending turn is replaced by -f.
        SteeringCase{"clockwise", 300, 500, 0, 5, 0, myPoint(0, -1, 0), -57.295f, 1e-3f},
        // A blue residue stays in the objective, whose planar part is then
        // perpendicular to the heading: a quarter turn's f.
        SteeringCase{"blue_residue", 300, 100, 0, 0, 200, myPoint(0, kHalfRoot2, kHalfRoot2), 57.295f, 1e-3f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BugTest, BlendMovesAFifthOfTheWay) {
  Bug b = quietBug();
  b.color = myPoint(0, 100, 255);
  b.new_color = myPoint(255, 100, 0);
  b.blendColor();
  EXPECT_TRUE(b.color.isEqual(myPoint(51, 100, 204)));
}

}  // namespace
