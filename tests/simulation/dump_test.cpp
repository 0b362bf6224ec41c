#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simulation/BugWorld.h"
#include "simulation/dump.h"
#include "support.h"

namespace {

class DumpTest : public testsupport::SwarmTest {};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, '\t')) out.push_back(cell);
  return out;
}

std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + "-" + std::to_string(getpid());
}

TEST_F(DumpTest, WritesEveryBugWithExactValues) {
  BugPreset().applyPreset(0);
  BugWorld world;
  testsupport::publish(testsupport::indexFrame());
  for (int f = 0; f < 40; ++f) world.updateOnly();

  const std::string path = tempPath("swarm.tsv");
  ASSERT_TRUE(glimvex::dumpSwarmToFile(world, path));
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const std::vector<std::string> header = split(line);
  ASSERT_EQ(header.size(), 31u);
  EXPECT_EQ(header.front(), "frames");
  EXPECT_EQ(header[17], "direction");
  EXPECT_EQ(header.back(), "previousState");

  int rows = 0;
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = split(line);
    ASSERT_EQ(cells.size(), 31u) << "row " << rows;
    const Bug& b = world.bugs()[rows];
    ASSERT_EQ(std::stoi(cells[1]), rows);
    // Printed precisely enough to read back every bit.
    ASSERT_EQ(std::strtod(cells[2].c_str(), nullptr), b.p.x);
    ASSERT_EQ(std::strtod(cells[6].c_str(), nullptr), b.color.y);
    ASSERT_EQ(std::strtof(cells[17].c_str(), nullptr), b.direction);
    ASSERT_EQ(std::strtof(cells[23].c_str(), nullptr), b.opacity);
    ASSERT_EQ(std::strtod(cells[20].c_str(), nullptr), b.sizeModification);
    ASSERT_EQ(std::stoi(cells[27]), b.state);
    ++rows;
  }
  EXPECT_EQ(rows, 40000);
  std::remove(path.c_str());
}

TEST_F(DumpTest, UnwritablePathsFailWithTheReason) {
  BugWorld world;
  std::string why;
  EXPECT_FALSE(glimvex::dumpSwarmToFile(world, "/nonexistent-dir/swarm.tsv", &why));
  EXPECT_EQ(why, "cannot write /nonexistent-dir/swarm.tsv: no folder /nonexistent-dir");
  EXPECT_FALSE(glimvex::dumpSwarmToFile(world, "/dev/full", &why));
  EXPECT_EQ(why, "cannot write /dev/full: No space left on device");
  // A device is written through, never replaced.
  EXPECT_TRUE(glimvex::dumpSwarmToFile(world, "/dev/null", &why)) << why;
}

// The same seed and picture give the same swarm, bit for bit; a different seed
// does not. Guards the draw order and the rounding of every step.
std::string runSwarm(unsigned seed) {
  glimvex::resetGlobals();
  testsupport::setWorldFor(1440, 900);
  std::srand(seed);
  srand48(seed);
  BugPreset().applyPreset(2);
  BugWorld world;
  testsupport::publish(testsupport::indexFrame());
  for (int f = 0; f < 120; ++f) world.updateOnly();
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* mem = open_memstream(&buf, &len);
  glimvex::dumpSwarm(world, mem);
  std::fclose(mem);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST_F(DumpTest, SameSeedSameSwarm) {
  const std::string a = runSwarm(7);
  const std::string b = runSwarm(7);
  const std::string c = runSwarm(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace

namespace {

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A fixed run's dump, pinned. Any change in the order of the random draws or
// in the rounding of a step (a fused multiply-add, a double where a float
// belongs) changes it. Update it only for an intended change of behaviour.
TEST_F(DumpTest, PinnedRunIsUnchanged) {
  EXPECT_EQ(fnv1a(runSwarm(2026)), 0xad5ebae8e0881056ull) << std::hex << fnv1a(runSwarm(2026));
}

}  // namespace
