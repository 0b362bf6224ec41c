// The stepping thread: the job runs on a thread of its own, what it publishes
// reaches the caller in order and completely, and its failure reaches the
// caller after what it published before.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "render/SwarmStepper.h"

namespace {

using glimvex::SwarmStepper;

TEST(SwarmStepper, RunsTheJobOnItsThreadAndHandsOverEveryPieceInOrder) {
  SwarmStepper stepper;
  for (int round = 0; round < 3; ++round) {  // one thread serves frame after frame
    std::thread::id jobThread;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<size_t> consumed;
    stepper.run(
        [&](const SwarmStepper::Publish& publish) {
          jobThread = std::this_thread::get_id();
          for (size_t n = 100; n <= 1000; n += 100) publish(n);
        },
        [&](size_t n) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          consumed.push_back(n);
        });
    EXPECT_NE(jobThread, std::this_thread::get_id());
    ASSERT_FALSE(consumed.empty());
    EXPECT_EQ(consumed.back(), 1000u) << "the last piece is always handed over";
    for (size_t i = 1; i < consumed.size(); ++i) EXPECT_LT(consumed[i - 1], consumed[i]);
  }
}

TEST(SwarmStepper, AJobThatPublishesNothingStillEnds) {
  SwarmStepper stepper;
  int calls = 0;
  stepper.run([](const SwarmStepper::Publish&) {}, [&](size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(SwarmStepper, AFailureComesBackAfterThePiecesBeforeIt) {
  SwarmStepper stepper;
  size_t last = 0;
  EXPECT_THROW(stepper.run(
                   [](const SwarmStepper::Publish& publish) {
                     publish(7);
                     throw std::runtime_error("bad bug");
                   },
                   [&](size_t n) { last = n; }),
               std::runtime_error);
  EXPECT_EQ(last, 7u);
  // And the thread is still there for the next frame.
  stepper.run([](const SwarmStepper::Publish& publish) { publish(3); }, [&](size_t n) { last = n; });
  EXPECT_EQ(last, 3u);
}

}  // namespace
