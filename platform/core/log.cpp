#include "platform/core/log.h"

#include <errno.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace glimvex {
namespace {

constexpr const char* kDomain = "glimvex";
constexpr const char* kIdentifier = "glimvex";

// Set while a message for the user is on its way to the writer, which then
// writes it the way command-line programs do ("glimvex: ...") and whatever
// the verbosity.
thread_local bool tellingUser = false;

std::mutex& observerMutex() {
  static std::mutex m;
  return m;
}

LogObserver& observer() {
  static LogObserver o;
  return o;
}

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not valid UTF-8 (bad lead, bad continuation, overlong,
// surrogate, beyond U+10FFFF).
size_t utf8Sequence(const std::string& text, size_t i, unsigned* codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
  if (lead >= 0xF5) length = 0;
  if (length == 0 || i + length > text.size()) return 0;
  unsigned cp = lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return length;
}

std::string format(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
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

const char* priorityOf(LogPriority priority) {
  switch (priority) {
    case LogPriority::Error:
      return "3";
    case LogPriority::Warning:
      return "4";
    case LogPriority::Info:
      break;
  }
  return "6";
}

// Parts of messages come from files and devices: one line, no terminal controls.
// Errors travel as GLib warnings: GLib's own "critical" level would abort
// the program under G_DEBUG=fatal-criticals. The journal reads PRIORITY.
void emit(LogPriority priority, const std::string& text, bool forUser) {
  const std::string message = printableLogText(text);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", kDomain, -1},
      {"MESSAGE", message.c_str(), -1},
      {"PRIORITY", priorityOf(priority), -1},
      {"SYSLOG_IDENTIFIER", kIdentifier, -1},
  };
  const GLogLevelFlags level = priority == LogPriority::Info ? G_LOG_LEVEL_INFO : G_LOG_LEVEL_WARNING;
  tellingUser = forUser;
  g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
  tellingUser = false;
  std::lock_guard<std::mutex> lock(observerMutex());
  if (observer()) observer()(message);
}

const char* field(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(fields[i].key, key) == 0) return static_cast<const char*>(fields[i].value);
  return nullptr;
}

const char* levelName(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  if (level & G_LOG_LEVEL_WARNING) return "WARNING";
  if (level & G_LOG_LEVEL_MESSAGE) return "Message";
  if (level & G_LOG_LEVEL_INFO) return "INFO";
  return "DEBUG";
}

// What the journal is given: the fields as they come, with our identifier
// for the lines of GTK, GStreamer and GLib too, so that `journalctl -t
// glimvex` shows everything the program said.
GLogWriterOutput toJournal(GLogLevelFlags level, const GLogField* fields, gsize count) {
  if (field(fields, count, "SYSLOG_IDENTIFIER")) return g_log_writer_journald(level, fields, count, nullptr);
  std::vector<GLogField> all(fields, fields + count);
  all.push_back({"SYSLOG_IDENTIFIER", kIdentifier, -1});
  return g_log_writer_journald(level, all.data(), all.size(), nullptr);
}

std::function<void()>& lostWaylandDisplayHook() {
  static std::function<void()> hook;
  return hook;
}

// What GDK says just before it ends the process for a lost compositor.
bool isGdkLostWaylandDisplay(const char* domain, const char* message) {
  if (!domain || !message || std::strcmp(domain, "Gdk") != 0) return false;
  for (const char* start : {"Error flushing display", "Error reading events from display",
                            "Error dispatching display"})
    if (std::strncmp(message, start, std::strlen(start)) == 0) return true;
  return false;
}

GLogWriterOutput onLogWrite(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const char* domain = field(fields, count, "GLIB_DOMAIN");
  if (lostWaylandDisplayHook() && isGdkLostWaylandDisplay(domain, field(fields, count, "MESSAGE"))) {
    lostWaylandDisplayHook()();
    return G_LOG_WRITER_HANDLED;
  }
  if (!tellingUser && g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  // A desktop session hands its programs the journal as standard error.
  if (logGoesToJournal() && toJournal(level, fields, count) == G_LOG_WRITER_HANDLED) return G_LOG_WRITER_HANDLED;

  const char* message = field(fields, count, "MESSAGE");
  if (tellingUser) {
    std::fprintf(stderr, "%s: %s\n", kIdentifier, message ? message : "");
    return G_LOG_WRITER_HANDLED;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string origin, text = message ? message : "";
  if (!domain || std::strcmp(domain, kDomain) != 0) {
    origin = std::string(domain ? domain : "") + (domain ? "-" : "") + levelName(level) + ": ";
    text = printableLogText(text);  // ours are made printable when they are made
  }
  // One fprintf per line so concurrent writers never interleave within a line.
  std::fprintf(stderr, "%s.%03ld %s[%d] %s%s\n", stamp, now.tv_nsec / 1000000L, program_invocation_short_name,
               static_cast<int>(getpid()), origin.c_str(), text.c_str());
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string printableLogText(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxLogLineBytes) + 16);
  size_t i = 0;
  char escape[16];
  while (i < text.size() && out.size() < kMaxLogLineBytes) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      unsigned cp = 0;
      const size_t n = utf8Sequence(text, i, &cp);
      if (n == 0) {
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        out += escape;
        ++i;
      } else if (cp < 0xA0) {
        // C1 controls: some terminals act on them as on ESC sequences.
        std::snprintf(escape, sizeof escape, "\\u%04x", cp);
        out += escape;
        i += n;
      } else {
        out.append(text, i, n);
        i += n;
      }
    }
  }
  if (i < text.size()) out += " ... (" + std::to_string(text.size() - i) + " more bytes)";
  return out;
}

void setLogObserver(LogObserver o) {
  std::lock_guard<std::mutex> lock(observerMutex());
  observer() = std::move(o);
}

void setLostWaylandDisplayHook(std::function<void()> hook) { lostWaylandDisplayHook() = std::move(hook); }

void setVerboseLog(bool verbose) { g_log_set_debug_enabled(verbose); }

void installLogWriter() { g_log_set_writer_func(&onLogWrite, nullptr, nullptr); }

bool logGoesToJournal() { return g_log_writer_is_journald(fileno(stderr)); }

#define GLIMVEX_EMIT(priority, forUser)           \
  va_list args;                                   \
  va_start(args, fmt);                            \
  const std::string message = format(fmt, args);  \
  va_end(args);                                   \
  emit(priority, message, forUser)

void logLine(const char* fmt, ...) { GLIMVEX_EMIT(LogPriority::Warning, false); }
void logInfo(const char* fmt, ...) { GLIMVEX_EMIT(LogPriority::Info, false); }
void logError(const char* fmt, ...) { GLIMVEX_EMIT(LogPriority::Error, false); }
void tellError(const char* fmt, ...) { GLIMVEX_EMIT(LogPriority::Error, true); }
void tellWarning(const char* fmt, ...) { GLIMVEX_EMIT(LogPriority::Warning, true); }
void tellNotice(const char* fmt, ...) { GLIMVEX_EMIT(LogPriority::Info, true); }

#undef GLIMVEX_EMIT

}  // namespace glimvex
