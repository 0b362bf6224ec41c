#include "simulation/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/output_file.h"

#include "simulation/BugWorld.h"

namespace glimvex {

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

bool dumpSwarmToFile(const BugWorld& world, OutputFile& out, std::string* error) {
  // Through stdio on a copy of the descriptor: the file itself stays with `out`.
  const int fd = out.fd() >= 0 ? ::fcntl(out.fd(), F_DUPFD_CLOEXEC, 3) : -1;
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    if (error) *error = out.failure(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  errno = 0;
  bool ok = dumpSwarm(world, f);
  int why = errno;
  if (std::fclose(f) != 0) {
    ok = false;
    why = errno;
  }
  if (!ok) {
    if (error) *error = out.failure(why == EPIPE   ? "its reader went away (Broken pipe)"
                                    : why != 0 ? std::strerror(why)
                                               : "write error");
    return false;
  }
  return out.commit(error);
}

bool dumpSwarmToFile(const BugWorld& world, const std::string& path, std::string* error) {
  std::unique_ptr<OutputFile> out = OutputFile::open(path, error);
  return out && dumpSwarmToFile(world, *out, error);
}

}  // namespace glimvex
