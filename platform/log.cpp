#include "platform/log.h"

#include <errno.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace glimvex {
namespace {

std::mutex& observerMutex() {
  static std::mutex m;
  return m;
}

LogObserver& observer() {
  static LogObserver o;
  return o;
}

}  // namespace

void setLogObserver(LogObserver o) {
  std::lock_guard<std::mutex> lock(observerMutex());
  observer() = std::move(o);
}

void logLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    message.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  while (!message.empty() && message.back() == '\n') message.pop_back();

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  // One fprintf per line so concurrent writers never interleave within a line.
  std::fprintf(stderr, "%s.%03ld %s[%d] %s\n", stamp, now.tv_nsec / 1000000L,
               program_invocation_short_name, static_cast<int>(getpid()), message.c_str());

  std::lock_guard<std::mutex> lock(observerMutex());
  if (observer()) observer()(message);
}

}  // namespace glimvex
