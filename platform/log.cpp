/*
 * Formats printf-style messages and sends them as structured GLib log entries, at warning level
 * from logLine and info level from logInfo. GLib passes each entry to its writer function, which
 * is onLogWrite once installLogWriter has run; that uses the journal if standard error leads
 * there, else prints a timestamped line. emit then gives the bare message to the observer, which
 * therefore also gets text the writer dropped.
 */
#include "platform/log.h"

#include <errno.h>
#include <glib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace glimvex {
namespace {

constexpr const char* kDomain = "glimvex";

std::mutex& observerMutex() {
  static std::mutex m;
  return m;
}

LogObserver& observer() {
  static LogObserver o;
  return o;
}

std::string format(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures and uses up the copy, leaving args for the second. n leaves out
  // the terminator: "abc" gives 3, so the buffer takes 4.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string message;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    message.assign(buf.data(), static_cast<size_t>(n));
  }
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

void emit(GLogLevelFlags level, const std::string& message) {
  const GLogField fields[] = {
      {"GLIB_DOMAIN", kDomain, -1},
      {"MESSAGE", message.c_str(), -1},
      {"PRIORITY", level == G_LOG_LEVEL_INFO ? "6" : "4", -1},
  };
  g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
  // The observer runs with the mutex held, so it must not log or call setLogObserver itself: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(observerMutex());
  if (observer()) observer()(message);
}

const char* field(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(fields[i].key, key) == 0) return static_cast<const char*>(fields[i].value);
  return nullptr;
}

const char* levelName(GLogLevelFlags level) {
  // level is a set of bits that may carry flags such as the fatal one, so single bits are tested,
  // most severe first.
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  if (level & G_LOG_LEVEL_WARNING) return "WARNING";
  if (level & G_LOG_LEVEL_MESSAGE) return "Message";
  if (level & G_LOG_LEVEL_INFO) return "INFO";
  return "DEBUG";
}

GLogWriterOutput onLogWrite(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const char* domain = field(fields, count, "GLIB_DOMAIN");
  // Info and debug entries end here unless setVerboseLog or G_MESSAGES_DEBUG lets them through.
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  // A desktop session hands its programs the journal as standard error.
  if (g_log_writer_is_journald(fileno(stderr)) &&
      g_log_writer_journald(level, fields, count, nullptr) == G_LOG_WRITER_HANDLED)
    return G_LOG_WRITER_HANDLED;

  const char* message = field(fields, count, "MESSAGE");
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string origin;
  // Entries of other domains say where they come from: "Gtk-WARNING: ", or just "WARNING: "
  // without a domain.
  if (!domain || std::strcmp(domain, kDomain) != 0)
    origin = std::string(domain ? domain : "") + (domain ? "-" : "") + levelName(level) + ": ";
  // One fprintf per line so concurrent writers never interleave within a line.
  std::fprintf(stderr, "%s.%03ld %s[%d] %s%s\n", stamp, now.tv_nsec / 1000000L, program_invocation_short_name,
               static_cast<int>(getpid()), origin.c_str(), message ? message : "");
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void setLogObserver(LogObserver o) {
  std::lock_guard<std::mutex> lock(observerMutex());
  observer() = std::move(o);
}

void setVerboseLog(bool verbose) { g_log_set_debug_enabled(verbose); }

// GLib allows a writer to be set just once per process.
void installLogWriter() { g_log_set_writer_func(&onLogWrite, nullptr, nullptr); }

void logLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string message = format(fmt, args);
  va_end(args);
  emit(G_LOG_LEVEL_WARNING, message);
}

void logInfo(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string message = format(fmt, args);
  va_end(args);
  emit(G_LOG_LEVEL_INFO, message);
}

}  // namespace glimvex
