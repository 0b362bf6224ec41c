// The program's log: one timestamped line per message on standard error,
// "2026-12-22 10:15:30.123 glimvex[4242] message".
#pragma once

#include <functional>
#include <string>

namespace glimvex {

// Lines longer than this many bytes are cut.
inline constexpr size_t kMaxLogLineBytes = 2000;

// printf-style; a trailing newline in the message is not doubled.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` made safe for one line of a terminal or a log: control characters
// (CR, LF, ESC, DEL, the C1 range) and bytes that are not UTF-8 written as
// \n, \r, \t, \xNN or \u00NN escapes, and cut at a length a reader can
// take in, with a note of how much was left out.
std::string printableLogText(const std::string& text);

// Tests watch the log through an observer; lines still go to standard error.
// Passing an empty function removes it.
using LogObserver = std::function<void(const std::string& message)>;
void setLogObserver(LogObserver observer);

}  // namespace glimvex
