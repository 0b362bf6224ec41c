/*
 * Formats the swarm through stdio, one row per bug, and for a file feeds that stream into an
 * OutputFile. The path overload opens the file and hands over to the other one, where dumpSwarm
 * fills the stream, writeToSink passes its buffer on and commit comes last. A failure before that
 * returns without committing.
 */
#include "simulation/dump.h"

#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/core/output_file.h"

#include "simulation/BugWorld.h"

namespace glimvex {

namespace {
// Each value brings its own leading tab, so a point can follow any field.
void put(std::FILE* out, const myPoint& v) { std::fprintf(out, "\t%.17g\t%.17g\t%.17g", v.x, v.y, v.z); }
}  // namespace

bool dumpSwarm(const BugWorld& world, std::FILE* out) {
  std::fprintf(out, "%s\n", kSwarmDumpHeader);
  for (const Bug& b : world.bugs()) {
    if (std::ferror(out)) break;  // a failed or stopped write: the rest would fail too
    // The 31 fields, 2 here, 15 from the five points and 14 below, must keep the order of
    // kSwarmDumpHeader.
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

namespace {

// stdio over OutputFile::write, so that a FIFO's reader that stalls holds
// the dump only until a stop is asked for.
struct Sink {
  OutputFile* out;
  std::string error;
};

ssize_t writeToSink(void* cookie, const char* data, size_t size) {
  auto* sink = static_cast<Sink*>(cookie);
  // Once a write has failed, later flushes are refused at once, which keeps the first reason.
  if (!sink->error.empty()) return -1;
  if (!sink->out->write(data, size, &sink->error)) return -1;
  return static_cast<ssize_t>(size);
}

}  // namespace

bool dumpSwarmToFile(const BugWorld& world, OutputFile& out, std::string* error) {
  Sink sink{&out, {}};
  cookie_io_functions_t io{};
  io.write = writeToSink;
  std::FILE* f = ::fopencookie(&sink, "w", io);
  if (!f) {
    if (error) *error = out.failure(std::strerror(errno));
    return false;
  }
  bool ok = dumpSwarm(world, f);
  // Closing flushes what stdio still buffers, so it can fail even after dumpSwarm succeeded, and
  // sink.error is complete only afterwards.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    if (error) *error = sink.error.empty() ? out.failure("write error") : sink.error;
    return false;
  }
  return out.commit(error);
}

bool dumpSwarmToFile(const BugWorld& world, const std::string& path, std::string* error) {
  std::unique_ptr<OutputFile> out = OutputFile::open(path, error);
  return out && dumpSwarmToFile(world, *out, error);
}

}  // namespace glimvex
