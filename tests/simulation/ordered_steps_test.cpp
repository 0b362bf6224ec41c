// Stepping the swarm in chunks, out of order and on several threads, must
// give what stepping it bug by bug gives: the same bugs, the same records,
// the same random numbers drawn in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "simulation/BugBatch.h"
#include "simulation/BugWorld.h"
#include "simulation/ordered_steps.h"
#include "support.h"

namespace {

// Left half a colour ramp, right half grey: bugs walk (to the walls, where
// they draw a new heading) and settle (and draw their timers when happy).
std::unique_ptr<testsupport::Frame> halfRampFrame() {
  auto f = std::make_unique<testsupport::Frame>();
  for (int i = 0; i < glimvex::kFramePixels; ++i) {
    const int x = i % glimvex::kFrameWidth;
    if (x < glimvex::kFrameWidth / 2)
      f->set(i, (i * 7) % 256, (i / 3) % 256, 40);
    else
      f->set(i, 128, 128, 128);
  }
  return f;
}

struct Swarm {
  Swarm(int level, float aspect, uint32_t seed) {
    testsupport::setWorldFor(table, 480 * aspect, 480);
    table.random.reseed(seed);
    BugPreset(table).applyPreset(level);
    world = std::make_unique<BugWorld>(table);
    testsupport::publish(table, halfRampFrame());
  }
  glimvex::ParameterTable table;
  std::unique_ptr<BugWorld> world;
};

struct Case {
  const char* name;
  int level;
  float aspect;
  int threads;  // 0: the chunks stepped last first, on this thread
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OrderedStepsTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { testsupport::Script::clear(); }
};

TEST_P(OrderedStepsTest, GiveTheBugsRecordsAndDrawsOfOneStepInBugOrder) {
  const Case c = GetParam();
  Swarm plain(c.level, c.aspect, 9), chunked(c.level, c.aspect, 9);
  glimvex::OrderedSteps steps(*chunked.world);
  std::vector<glimvex::BugInstance> slots(glimvex::kMaxBugs);
  std::vector<uint8_t> drawn(glimvex::kMaxBugs);
  size_t waited = 0;
  for (int frame = 0; frame < 160; ++frame) {
    glimvex::BugBatch batch;
    plain.world->drawNow(batch);

    steps.begin();
    ASSERT_EQ(steps.bugs(), plain.table.NUM_BUG_NOW);
    std::vector<size_t> order(steps.chunks());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    if (c.threads == 0) {
      std::reverse(order.begin(), order.end());
      for (size_t k : order) steps.step(k, slots.data(), drawn.data());
    } else {
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(frame)));
      std::atomic<size_t> next{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < c.threads; ++t)
        pool.emplace_back([&] {
          for (size_t k = next++; k < order.size(); k = next++) steps.step(order[k], slots.data(), drawn.data());
        });
      for (std::thread& t : pool) t.join();
    }
    for (size_t k = 0; k < steps.chunks(); ++k) {
      size_t count = 0;
      steps.waiting(k, &count);
      waited += count;
      steps.settle(k, slots.data(), drawn.data());
    }

    ASSERT_EQ(std::memcmp(plain.world->bugs().data(), chunked.world->bugs().data(),
                          sizeof(Bug) * plain.world->bugs().size()),
              0)
        << "frame " << frame;
    size_t q = 0;
    for (int32_t i = 0; i < steps.bugs(); ++i) {
      if (!drawn[static_cast<size_t>(i)]) continue;
      ASSERT_LT(q, batch.size()) << "frame " << frame;
      ASSERT_EQ(std::memcmp(&batch.instances()[q], &slots[static_cast<size_t>(i)], sizeof(glimvex::BugInstance)), 0)
          << "frame " << frame << " bug " << i;
      ++q;
    }
    ASSERT_EQ(q, batch.size()) << "frame " << frame;
    const glimvex::BugInstance& last = slots[static_cast<size_t>(steps.bugs() - 1)];
    EXPECT_EQ(batch.lastColor(), (std::array<float, 4>{last.r, last.g, last.b, last.a}));
  }
  // The numbers go on alike: each draw was made once, in the same order.
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(plain.table.random.rand(), chunked.table.random.rand());
    EXPECT_EQ(plain.table.random.drand48(), chunked.table.random.drand48());
  }
  // Bugs that drew had to wait for their turn: the case took that path.
  EXPECT_GT(waited, 100u);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, OrderedStepsTest,
    ::testing::Values(Case{"level0_wide_reversed", 0, 16.0f / 9, 0}, Case{"level4_square_reversed", 4, 1.0f, 0},
                      Case{"level2_tall_threads", 2, 0.5f, 4}, Case{"level4_wide_threads", 4, 16.0f / 10, 8}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(OrderedSteps, NoActiveBugsNoChunks) {
  Swarm s(0, 1.0f, 3);
  s.table.NUM_BUG_NOW = 0;
  glimvex::OrderedSteps steps(*s.world);
  steps.begin();
  EXPECT_EQ(steps.bugs(), 0);
  EXPECT_EQ(steps.chunks(), 0u);
  s.table.NUM_BUG_NOW = glimvex::OrderedSteps::kChunk + 1;
  steps.begin();
  EXPECT_EQ(steps.chunks(), 2u);
  EXPECT_EQ(steps.first(1), glimvex::OrderedSteps::kChunk);
  EXPECT_EQ(steps.last(1), glimvex::OrderedSteps::kChunk + 1);
}

}  // namespace
