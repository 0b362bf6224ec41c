// Counts heap blocks of exactly one camera frame's pixel size (120000 bytes)
// made with operator new: how many are alive, and how many were ever made.
// Tests compare counts before and after an operation, so other blocks of
// that size (made once, outside the operation) do not matter.
#pragma once

#include <cstddef>

namespace glimvex::test {
size_t liveFrameBlocks();
size_t frameBlocksMade();
}  // namespace glimvex::test
