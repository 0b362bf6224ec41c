#include "simulation/dump.h"

#include <unistd.h>

#include <cstdio>

#include "simulation/BugWorld.h"

namespace glimvex {

const char* const kSwarmDumpHeader =
    "frames\tnumber\tp.x\tp.y\tp.z\tcolor.x\tcolor.y\tcolor.z\tnew_color.x\tnew_color.y\tnew_color.z\t"
    "tempPoint.x\ttempPoint.y\ttempPoint.z\tobjective.x\tobjective.y\tobjective.z\tdirection\tspeed\t"
    "size\tsizeModification\tlikes\tmyHappyness\topacity\thalfHappyTimer\thappyTimer\twalkTimer\tstate\t"
    "animIndex\tpendingTurn\tpreviousState";

namespace {
void put(std::FILE* out, const myPoint& v) { std::fprintf(out, "\t%.17g\t%.17g\t%.17g", v.x, v.y, v.z); }
}  // namespace

bool dumpSwarm(const BugWorld& world, std::FILE* out) {
  std::fprintf(out, "%s\n", kSwarmDumpHeader);
  for (const Bug& b : world.bugs()) {
    std::fprintf(out, "%d\t%d", b.frames, b.number);
    put(out, b.p);
    put(out, b.color);
    put(out, b.new_color);
    put(out, b.tempPoint);
    put(out, b.objective);
    std::fprintf(out, "\t%.9g\t%.9g\t%.17g\t%.17g\t%d\t%.9g\t%.9g\t%d\t%d\t%d\t%d\t%.9g\t%.9g\t%d\n",
                 static_cast<double>(b.direction), static_cast<double>(b.speed), b.size,
                 b.sizeModification, b.likes, static_cast<double>(b.myHappyness),
                 static_cast<double>(b.opacity), b.halfHappyTimer, b.happyTimer, b.walkTimer, b.state,
                 static_cast<double>(b.animIndex), static_cast<double>(b.pendingTurn), b.previousState);
  }
  return std::ferror(out) == 0;
}

bool dumpSwarmToFile(const BugWorld& world, const std::string& path) {
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = dumpSwarm(world, f);
  ok = (std::fclose(f) == 0) && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace glimvex
