// The whole swarm as tab-separated text: a header line, then one line per bug
// in id order (all 40000, active or not). Floats print with %.9g, doubles with
// %.17g, so a dump round-trips every bit.
#pragma once

#include <cstdio>
#include <string>

class BugWorld;

namespace glimvex {

extern const char* const kSwarmDumpHeader;

bool dumpSwarm(const BugWorld& world, std::FILE* out);
// Writes to a temporary file beside path, then renames: no half-written dump.
bool dumpSwarmToFile(const BugWorld& world, const std::string& path);

}  // namespace glimvex
