// The program's log: one timestamped line per message on standard error,
// "2026-12-22 10:15:30.123 glimvex[4242] message".
#pragma once

#include <functional>
#include <string>

namespace glimvex {

// printf-style; a trailing newline in the message is not doubled.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests watch the log through an observer; lines still go to standard error.
// Passing an empty function removes it.
using LogObserver = std::function<void(const std::string& message)>;
void setLogObserver(LogObserver observer);

}  // namespace glimvex
