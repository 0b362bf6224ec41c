// The program's log, through GLib's structured logging (log domain
// "glimvex"): under a desktop session whose standard error is the journal the
// lines go to the journal with their level, otherwise one timestamped line per
// message on standard error, "2026-12-22 10:15:30.123 glimvex[4242] message".
//
// Every entry carries SYSLOG_IDENTIFIER=glimvex and the journal's PRIORITY:
// errors 3, warnings 4, informational lines 6.
//
// The module's log: problems (logLine, warning; logError, error), always
// shown, and informational lines (logInfo), shown only when asked for with
// G_MESSAGES_DEBUG (=glimvex or =all) or setVerboseLog(true).
//
// What the program tells its user (tellError, tellWarning, tellNotice) goes
// the same way but reads as command-line programs write: "glimvex: message"
// on standard error, always shown, or in the journal with its priority.
#pragma once

#include <functional>
#include <string>

namespace glimvex {

// Lines longer than this many bytes are cut.
inline constexpr size_t kMaxLogLineBytes = 2000;

// printf-style; a trailing newline in the message is not doubled.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

void tellError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tellWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tellNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum class LogPriority { Error, Warning, Info };

// True when standard error is the journal (a desktop session's programs,
// systemd services): the lines then go to it as entries of their own.
bool logGoesToJournal();

// Shows the informational lines too (--verbose).
void setVerboseLog(bool verbose);

// For the program, once at its start: the writer that formats the lines as
// above (GLib's own default would print "glimvex-INFO: ..." lines). Messages
// of GTK, GStreamer and GLib itself go the same way, their domain and level
// in front, made printable like ours.
void installLogWriter();

// `text` made safe for one line of a terminal or a log: control characters
// (CR, LF, ESC, DEL, the C1 range) and bytes that are not UTF-8 written as
// \n, \r, \t, \xNN or \u00NN escapes, and cut at a length a reader can
// take in, with a note of how much was left out.
std::string printableLogText(const std::string& text);

// GTK's Wayland back end ends the process (status 1) when it loses its
// connection to the compositor, right after one message of its own ("Error
// flushing display: ...", "Error reading events from display: ..."). While a
// hook is set, that message is not written and the hook is called instead, so
// that the program says it in its own words. Empty removes it.
void setLostWaylandDisplayHook(std::function<void()> hook);

// Tests watch the log through an observer, whatever the level; lines still
// go to GLib. Passing an empty function removes it.
using LogObserver = std::function<void(const std::string& message)>;
void setLogObserver(LogObserver observer);

}  // namespace glimvex
