/*
 * Finds the message catalogues from where the running executable lies and binds the text domain to
 * them. Failed file system lookups count as "not there" instead of throwing, so the search falls
 * through to the installed folder.
 */
#include "platform/core/i18n.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace glimvex {
namespace {

bool isDirectory(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

std::filesystem::path runningProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace

std::string translationsDirectory() {
  const std::filesystem::path exe = runningProgram();
  // A program of this build tree reads the catalogues built beside it.
  const std::string tree = GLIMVEX_BUILD_DIR "/";
  // The slash ending `tree` keeps a sibling such as "build-old" from passing for "build".
  if (!exe.empty() && exe.string().rfind(tree, 0) == 0 && isDirectory(GLIMVEX_BUILD_LOCALEDIR))
    return GLIMVEX_BUILD_LOCALEDIR;
  // /usr/bin/x finds /usr/share/locale by the first entry, /usr/lib/glimvex/x by the second.
  for (const char* up : {"../share/locale", "../../share/locale"}) {
    if (exe.empty()) break;
    const std::filesystem::path candidate = (exe.parent_path() / up).lexically_normal();
    if (isDirectory(candidate)) return candidate.string();
  }
  return GLIMVEX_INSTALLED_LOCALEDIR;
}

void setUpTranslations() {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  bindtextdomain(kTextDomain, translationsDirectory().c_str());
  // gettext then returns UTF-8 whatever character set the locale uses.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  textdomain(kTextDomain);
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // Measuring uses up an argument list, so it gets the copy and `args` stays fresh for the writing
  // pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    out.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace glimvex
