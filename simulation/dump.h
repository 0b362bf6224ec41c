// The whole swarm as tab-separated text: a header line, then one line per bug
// in id order (all 40000, active or not). Floats print with %.9g, doubles with
// %.17g, so a dump round-trips every bit.
#pragma once

#include <cstdio>
#include <string>

class BugWorld;

namespace glimvex {

// The header line (without its newline).
inline constexpr char kSwarmDumpHeader[] =
    "frames\tnumber\tp.x\tp.y\tp.z\tcolor.x\tcolor.y\tcolor.z\tnew_color.x\tnew_color.y\tnew_color.z\t"
    "tempPoint.x\ttempPoint.y\ttempPoint.z\tobjective.x\tobjective.y\tobjective.z\tdirection\tspeed\t"
    "size\tsizeModification\tlikes\tmyHappyness\topacity\thalfHappyTimer\thappyTimer\twalkTimer\tstate\t"
    "animIndex\tpendingTurn\tpreviousState";

bool dumpSwarm(const BugWorld& world, std::FILE* out);
class OutputFile;

// Writes to a temporary file beside path, then renames: no half-written dump
// (a FIFO or a device is written through; see platform/core/output_file.h). False
// with the reason in *error.
bool dumpSwarmToFile(const BugWorld& world, const std::string& path, std::string* error = nullptr);
// The same into a file opened beforehand, which it commits.
bool dumpSwarmToFile(const BugWorld& world, OutputFile& out, std::string* error = nullptr);

}  // namespace glimvex
