/*
 * Pins the vector type and the random helpers to worked values, mostly by exact comparison, so a
 * changed rounding or operand order shows. The vector, constrain and hue tests stand alone. The
 * draw tests run on SwarmTest, whose set-up empties the script and seeds the generators; they
 * queue raw rand() values that the helpers then consume in call order, so calls must follow in the
 * order of the queue. Once it is empty, the loops draw from the seeded library generator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "simulation/myPoint.h"
#include "support.h"

using testsupport::Script;

namespace {

TEST(MyPoint, VectorOperations) {
  const myPoint d = myPoint::sub(myPoint(1, 2, 3), myPoint(4, 6, 8));
  EXPECT_TRUE(d.isEqual(myPoint(3, 4, 5)));  // second minus first

  EXPECT_EQ(myPoint(0, 0, 0).mse(myPoint(255, 255, 255)), 195075);  // the largest colour error
  EXPECT_EQ(myPoint(3, 4, 0).modulo(), 5);

  myPoint n(3, 4, 0);
  n.normalize();
  EXPECT_DOUBLE_EQ(n.x, 0.6);
  EXPECT_DOUBLE_EQ(n.y, 0.8);
  EXPECT_EQ(n.z, 0);

  EXPECT_EQ(myPoint(1, 0, 0).multiplyVectorial(myPoint(0, 1, 0)), 0);
  EXPECT_EQ(myPoint(2, 3, 4).multiplyVectorial(myPoint(5, 6, 7)), 56);
}

TEST(MyPoint, NormalizeOfZeroOrNanStaysZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One NaN component makes the length NaN, which compares unequal even to zero. The ordinary 1s
  // must be cleared too, not just the NaN.
  for (myPoint v : {myPoint(0, 0, 0), myPoint(nan, 1, 1), myPoint(1, nan, 0)}) {
    v.normalize();
    EXPECT_TRUE(v.isEqual(myPoint(0, 0, 0)));
  }
}

TEST(MyPoint, SumsAreFormedLeftToRight) {
  // (1e16 + 1) + -1e16 is 0 in doubles, 1e16 + (1 + -1e16) is not.
  const myPoint a(1e8, 1, 1e8);
  const myPoint b(1e8, 1, -1e8);
  // Doubles near 1e16 are 2 apart, so the 1 vanishes when added to the x product; adding the x and
  // z products first would give 1.
  EXPECT_EQ(a.multiplyVectorial(b), (1e16 + 1.0) - 1e16);
}

TEST(MyPoint, BrightnessIsTheLuminanceOfAColour) {
  struct Case {
    double r, g, b, luminance;
  } cases[] = {
      {0, 0, 0, 0},       {255, 255, 255, 255},  // the weights add up to one
      {100, 0, 0, 30},    {0, 100, 0, 59},     {0, 0, 100, 11},  // green counts most, blue least
      {128, 128, 128, 128}, {100, 200, 50, 153.5},
  };
  // For the last case: 0.3 * 100 + 0.59 * 200 + 0.11 * 50 = 30 + 118 + 5.5 = 153.5. The tolerance
  // absorbs weights that binary cannot hold exactly.
  for (const Case& c : cases)
    EXPECT_NEAR(myPoint(c.r, c.g, c.b).brightness(), c.luminance, 1e-12) << c.r << "," << c.g << "," << c.b;
}

TEST(MyPoint, OperationsNothingCalls) {
  EXPECT_EQ(myPoint(1, 1, 1).distance(myPoint(3, 4, 1 + std::sqrt(12.0))), 5);
  EXPECT_EQ(myPoint(1, 2, 3).distanceman(myPoint(-1, 5, 3)), 5);

  const glimvex::Point np = myPoint(1.5, -2.25, 9).convertToNSPoint();
  EXPECT_EQ(np.x, 1.5f);
  EXPECT_EQ(np.y, -2.25f);

  myPoint v(1, 2, 3);
  // Each call changes v itself: (2, 3, 4), then (2, 2, 2), then -6 throughout. This sub takes its
  // argument away from v, the reverse of the static sub's order.
  v.add(myPoint(1, 1, 1)).sub(myPoint(0, 1, 2)).multiplyScalar(-3);
  EXPECT_TRUE(v.isEqual(myPoint(-6, -6, -6)));
  EXPECT_FALSE(v.isEqual(myPoint(-6, -6, -6.0000001)));

  myPoint w(7, 8, 9);
  EXPECT_TRUE(w.init().isEqual(myPoint::zeroPoint()));
  EXPECT_TRUE(w.initX(1, 2, 3).isEqual(myPoint::pointX(1, 2, 3)));
}

struct ConstrainCase {
  float value, lower, upper, expected;
};

TEST(RandomHelpers, Constrain) {
  const ConstrainCase cases[] = {
      {5, 0, 1, 1}, {-2, 0, 1, 0}, {0.5f, 0, 1, 0.5f}, {0.5f, 1, 0, 1},  // lower wins when above upper
      {std::numeric_limits<float>::quiet_NaN(), 0.25f, 1, 0.25f},      // not a number gives lower
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constrain(c.value, c.lower, c.upper), c.expected) << c.value << " in " << c.lower << ".." << c.upper;
  }
}

struct HueCase {
  float r, g, b, expected;
};

TEST(RandomHelpers, Hue) {
  const HueCase cases[] = {
      {255, 0, 0, 0},   {255, 255, 0, 60},  {0, 255, 0, 120}, {0, 0, 255, 240},
      {255, 0, 255, 300}, {0, 0, 0, 0},     {255, 0, 128, 360 - 60 * 128.0f / 255},
  };
  // In the last case red leads and blue exceeds green, so the angle is negative, about -30.1, and
  // wraps to 329.9. Black has no spread to divide by and gives 0.
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(hue(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;
  }
}

class RandomDraws : public testsupport::SwarmTest {};

TEST_F(RandomDraws, RandomInRangeEnds) {
  // r = 0 gives exactly -x/2; the largest r stays below x/2.
  Script::rand({0, 9999999, 10000000 + 9999999, 20000000});
  EXPECT_EQ(randomInRange(180), -90.0f);
  // About 180 * 0.9999999 - 90 = 89.99998, far enough from 90 to survive float rounding.
  const float top = randomInRange(180);
  EXPECT_LT(top, 90.0f);
  EXPECT_GT(top, 89.99f);
  EXPECT_EQ(randomInRange(180), top);  // only rand() % 10000000 counts
  EXPECT_EQ(randomInRange(-180), 90.0f);  // a negative x mirrors the range
}

TEST_F(RandomDraws, RandomInRangeStaysInRange) {
  for (int i = 0; i < 20000; ++i) {
    const float v = randomInRange(180);
    ASSERT_GE(v, -90.0f);
    ASSERT_LT(v, 90.0f);
    const double s = 1 + static_cast<double>(randomInRange(0.3f));
    ASSERT_GE(s, 0.85);
    ASSERT_LT(s, 1.15);
  }
}

TEST_F(RandomDraws, ZeroToDraws) {
  Script::rand({0, 9999999, 5000000});
  EXPECT_EQ(randomIntFromZeroTo(10), 0);
  // 9.999999 is cut down to 9, so the argument itself is not drawn.
  EXPECT_EQ(randomIntFromZeroTo(10), 9);
  EXPECT_EQ(randomIntFromZeroTo(10), 5);
  Script::rand({0, 9999999});
  EXPECT_EQ(randomFloatFromZeroTo(2), 0.0f);
  EXPECT_LT(randomFloatFromZeroTo(2), 2.0f);
  for (int i = 0; i < 5000; ++i) {
    const int v = randomIntFromZeroTo(10);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
  }
}

}  // namespace
