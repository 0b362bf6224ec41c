#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "simulation/BugWorld.h"
#include "simulation/dump.h"
#include "support.h"
#include "device_nodes.h"
#include "temp_dir.h"

namespace {

class DumpTest : public testsupport::SwarmTest {};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, '\t')) out.push_back(cell);
  return out;
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(DumpTest, WritesEveryBugWithExactValues) {
  BugPreset(table).applyPreset(0);
  BugWorld world(table);
  testsupport::publish(table, testsupport::indexFrame());
  for (int f = 0; f < 40; ++f) world.updateOnly();

  testcommon::TempDir dir("glimvex-dump");
  const std::string path = dir.file("swarm.tsv");
  ASSERT_TRUE(glimvex::dumpSwarmToFile(world, path));
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"swarm.tsv"}) << "the temporary file became the dump";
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
}

TEST_F(DumpTest, UnwritablePathsFailWithTheReason) {
  BugWorld world(table);
  std::string why;
  EXPECT_FALSE(glimvex::dumpSwarmToFile(world, "/nonexistent-dir/swarm.tsv", &why));
  EXPECT_EQ(why, "cannot write /nonexistent-dir/swarm.tsv: no folder /nonexistent-dir");
  {
    testcommon::TempDir devices("glimvex-dump-devices");
    const auto nodes = testcommon::safeDeviceNodes(devices.path());
    ASSERT_TRUE(nodes) << "no device node this test may safely write to";
    EXPECT_FALSE(glimvex::dumpSwarmToFile(world, nodes->full, &why));
    EXPECT_EQ(why, "cannot write " + nodes->full + ": No space left on device");
    // A device is written through, never replaced.
    EXPECT_TRUE(glimvex::dumpSwarmToFile(world, nodes->null, &why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(nodes->null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }

  testcommon::TempDir dir("glimvex-dump");
  EXPECT_FALSE(glimvex::dumpSwarmToFile(world, dir.file("no-such-folder/swarm.tsv")));
  EXPECT_TRUE(filesIn(dir.path()).empty());

  // A folder where the dump should go: the dump is written beside it, then
  // cannot take its place; the written copy goes again.
  std::filesystem::create_directory(dir.file("swarm.tsv"));
  EXPECT_FALSE(glimvex::dumpSwarmToFile(world, dir.file("swarm.tsv")));
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"swarm.tsv"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("swarm.tsv")));
}

// A write that fails half way (here the file size limit; a full disk alike)
// leaves the previous dump as it was and no partial copy beside it.
TEST_F(DumpTest, AFailedWriteKeepsThePreviousDumpAndLeavesNoPartOfTheNew) {
  BugWorld world(table);
  testcommon::TempDir dir("glimvex-dump");
  const std::string path = dir.file("swarm.tsv");
  std::ofstream(path) << "the previous dump\n";

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;  // a whole dump is several megabytes
  auto* previousHandler = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = glimvex::dumpSwarmToFile(world, path);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(readAll(path), "the previous dump\n");
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"swarm.tsv"});
}

// The same seed and picture give the same swarm, bit for bit; a different seed
// does not. Guards the draw order and the rounding of every step.
std::string runSwarm(unsigned seed) {
  glimvex::ParameterTable table;
  testsupport::setWorldFor(table, 1440, 900);
  table.random.reseed(seed);
  BugPreset(table).applyPreset(2);
  BugWorld world(table);
  testsupport::publish(table, testsupport::indexFrame());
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
