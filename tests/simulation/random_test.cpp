// A view's own random numbers are the C library's, draw for draw: the same
// sequences as rand() and drand48() after srand() and srand48(), and, never
// seeded, the same as a process that never seeded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulation/random.h"
#include "support.h"

namespace {

using glimvex::SwarmRandom;

// Draws from `mine` and from the process's generators in a mixed pattern (the
// swarm's: several rand() per drand48()) and reports the first difference.
::testing::AssertionResult sameAsProcess(SwarmRandom& mine, int draws) {
  for (int i = 0; i < draws; ++i) {
    if (i % 4 == 3) {
      const double want = drand48(), got = mine.drand48();
      if (want != got)
        return ::testing::AssertionFailure() << "drand48 draw " << i << ": " << got << " instead of " << want;
    } else {
      const int want = std::rand(), got = mine.rand();
      if (want != got)
        return ::testing::AssertionFailure() << "rand draw " << i << ": " << got << " instead of " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(SwarmRandom, SeededMatchesTheCLibraryOverALongRun) {
  testsupport::Script::clear();
  for (uint32_t seed : {0u, 1u, 7u, 42u, 99u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    srand48(static_cast<long>(seed));
    SwarmRandom mine(seed);
    EXPECT_TRUE(sameAsProcess(mine, 200000));
    // Seeded again later, it starts over as srand() and srand48() do.
    std::srand(seed);
    srand48(static_cast<long>(seed));
    mine.reseed(seed);
    EXPECT_TRUE(sameAsProcess(mine, 1000));
  }
}

TEST(SwarmRandom, ACopyGoesOnWithTheSameNumbersOnItsOwn) {
  SwarmRandom a(5);
  for (int i = 0; i < 100; ++i) (void)a.rand();
  SwarmRandom b(a);
  SwarmRandom c(9);
  c = a;
  for (int i = 0; i < 1000; ++i) {
    const int r = a.rand();
    ASSERT_EQ(b.rand(), r) << i;
    ASSERT_EQ(c.rand(), r) << i;
    const double d = a.drand48();
    ASSERT_EQ(b.drand48(), d) << i;
    ASSERT_EQ(c.drand48(), d) << i;
  }
  // b's draws did not move a or c on.
  (void)b.rand();
  EXPECT_EQ(a.rand(), c.rand());
}

TEST(SwarmRandom, TwoStatesDrawSequencesOfTheirOwn) {
  SwarmRandom one(3), two(3), alone(3);
  // Taking turns changes nothing for either.
  for (int i = 0; i < 1000; ++i) {
    const int r = alone.rand();
    ASSERT_EQ(one.rand(), r);
    ASSERT_EQ(two.rand(), r);
  }
}

// Only a process of its own has the C library's generators as nothing has
// seeded them.
TEST(SwarmRandom, UnseededMatchesAProcessThatNeverSeeded) {
  constexpr int kPairs = 20000;
  std::FILE* child = popen((std::string(GLIMVEX_UNSEEDED_DRAWS) + " " + std::to_string(kPairs)).c_str(), "r");
  ASSERT_NE(child, nullptr);
  SwarmRandom mine;
  int pairs = 0, r = 0;
  double d = 0;
  while (std::fscanf(child, "%d %la", &r, &d) == 2) {
    ASSERT_EQ(mine.rand(), r) << "pair " << pairs;
    ASSERT_EQ(mine.drand48(), d) << "pair " << pairs;
    ++pairs;
  }
  EXPECT_EQ(pclose(child), 0);
  EXPECT_EQ(pairs, kPairs);
}

}  // namespace
