/*
 * Gives a test a configuration directory of its own and a record of what is logged while it runs.
 * A log line is recorded by two paths: the log observer stores its text in lines_, and a GLib log
 * writer stores text and level in levels_. The writer stays installed for the life of the process,
 * so it finds the living capture through gCapture, which gCaptureLock guards. Each LogCapture puts
 * itself there when built and takes itself out when destroyed.
 */
#include "support.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "module/identity.h"
#include "platform/core/log.h"

namespace glimvex::test {

TempConfigHome::TempConfigHome() {
  // mkdtemp() replaces the six X's in place, so it needs a writable string, which afterwards holds
  // the real path.
  std::string templ = (std::filesystem::temp_directory_path() / "glimvex-conf-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  if (const char* p = std::getenv("XDG_CONFIG_HOME")) {
    previous_ = p;
    // Tells a variable that was set but empty from one that was not set; the destructor restores
    // either state.
    hadPrevious_ = true;
  }
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
  if (hadPrevious_)
    setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  // With an error code remove_all() reports a failure instead of throwing, which in a destructor
  // would end the process.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string TempConfigHome::moduleFile() const {
  return root_ + "/glimvex/" + kModuleIdentifier + ".conf";
}

void TempConfigHome::write(const std::string& path, const std::string& contents) const {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string TempConfigHome::read(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

std::mutex gCaptureLock;
LogCapture* gCapture = nullptr;

// What reaches GLib, with its level; then on as GLib would write it.
GLogWriterOutput onCapturedWrite(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  {
    std::lock_guard<std::mutex> lock(gCaptureLock);
    // Runs with gCaptureLock held, so noteLevel() must not lock it again: std::mutex is not
    // recursive. The block ends before the line is passed on to GLib's writer.
    if (gCapture && message && g_strcmp0(domain, "glimvex") == 0) gCapture->noteLevel(message, level);
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

LogCapture::LogCapture() {
  // GLib takes one writer per process, for good.
  static const bool installed = [] {
    g_log_set_writer_func(&onCapturedWrite, nullptr, nullptr);
    return true;
  }();
  (void)installed;
  {
    std::lock_guard<std::mutex> lock(gCaptureLock);
    gCapture = this;
  }
  setLogObserver([this](const std::string& m) { lines_.push_back(m); });
}

LogCapture::~LogCapture() {
  setLogObserver({});
  std::lock_guard<std::mutex> lock(gCaptureLock);
  // A capture built later may have taken the place already, and must not be unhooked by an older
  // one.
  if (gCapture == this) gCapture = nullptr;
}

void LogCapture::noteLevel(const std::string& line, int level) { levels_.emplace_back(line, level); }

int LogCapture::levelOf(const std::string& line) const {
  std::lock_guard<std::mutex> lock(gCaptureLock);
  for (const auto& [l, level] : levels_)
    if (l == line) return level;
  return -1;
}

int LogCapture::indexOf(const std::string& line) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i] == line) return static_cast<int>(i);
  return -1;
}

int LogCapture::count(const std::string& line) const {
  int n = 0;
  for (const auto& l : lines_) n += l == line;
  return n;
}

int LogCapture::countPrefix(const std::string& prefix) const {
  int n = 0;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
  return n;
}

void forgetDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Unsetting the variables is not enough, since a Wayland client falls back to a default socket
  // name. Limited to X11 and without DISPLAY, GDK has nothing to connect to.
  setenv("GDK_BACKEND", "x11", 1);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace glimvex::test
