#include "host/xscreensaver_file.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/output_file.h"
#include "platform/core/small_file.h"
#include "platform/core/i18n.h"
#include "platform/core/log.h"

namespace glimvex::host {
namespace {

// The file's lines, each with its line end.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

// The line without its line end.
std::string body(const std::string& line) {
  std::string b = line;
  while (!b.empty() && (b.back() == '\n' || b.back() == '\r')) b.pop_back();
  return b;
}

bool continues(const std::string& line) {
  const std::string b = body(line);
  return !b.empty() && b.back() == '\\';
}

bool blank(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t') return false;
  return true;
}

// Whether one entry of the list (between "\n" separators) runs glimvex: its
// command is the first word after the optional "-", visual and "name".
bool runsGlimvex(std::string entry) {
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < entry.size() && (entry[i] == ' ' || entry[i] == '\t')) ++i;
  };
  skipSpace();
  if (i < entry.size() && entry[i] == '-') ++i;  // a disabled entry is still ours
  skipSpace();
  // A visual such as "GL:" ends with a colon before the command.
  const size_t colon = entry.find(':', i);
  const size_t quote = entry.find('"', i);
  const size_t space = entry.find_first_of(" \t", i);
  if (colon != std::string::npos && (space == std::string::npos || colon < space) &&
      (quote == std::string::npos || colon < quote)) {
    i = colon + 1;
    skipSpace();
  }
  if (i < entry.size() && entry[i] == '"') {
    const size_t close = entry.find('"', i + 1);
    if (close == std::string::npos) return false;
    i = close + 1;
    skipSpace();
  }
  const size_t end = entry.find_first_of(" \t", i);
  std::string command = entry.substr(i, end == std::string::npos ? std::string::npos : end - i);
  const size_t slash = command.rfind('/');
  if (slash != std::string::npos) command = command.substr(slash + 1);
  return command == "glimvex";
}

// The lines holding the "programs:" resource: the last line that starts one
// (a resource starts at the beginning of a line that no earlier line
// continues) and the lines that continue it; not found without one.
struct ListLines {
  size_t first = 0, last = 0;
  bool found = false;
};
ListLines findProgramsList(const std::vector<std::string>& lines) {
  ListLines list;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && continues(lines[i - 1])) continue;
    const std::string b = body(lines[i]);
    size_t at = 0;
    while (at < b.size() && (b[at] == ' ' || b[at] == '\t')) ++at;
    if (b.compare(at, 9, "programs:") == 0) {
      list.first = i;
      list.found = true;
    }
  }
  if (!list.found) return list;
  list.last = list.first;
  while (list.last + 1 < lines.size() && continues(lines[list.last])) ++list.last;
  return list;
}

// Whether an entry of the list runs glimvex: the whole value, with the
// continuations joined, split into its entries (between "\n" separators).
bool listRunsGlimvex(const std::vector<std::string>& lines, const ListLines& list) {
  std::string value;
  for (size_t i = list.first; i <= list.last; ++i) {
    std::string b = body(lines[i]);
    if (i == list.first) b = b.substr(b.find("programs:") + 9);
    if (continues(lines[i])) b.pop_back();
    value += b;
  }
  for (size_t at = 0; at <= value.size();) {
    size_t end = value.find("\\n", at);
    if (end == std::string::npos) end = value.size();
    if (runsGlimvex(value.substr(at, end - at))) return true;
    at = end + 2;
  }
  return false;
}

// A line of the list as its content (after "programs:" on the first), the
// text before that content, whether it ends with a continuing backslash, and
// its line end.
struct ListLine {
  std::string head, content, tail;
  bool continued = false;
};
ListLine splitListLine(const std::vector<std::string>& lines, size_t i, const ListLines& list) {
  ListLine p;
  std::string b = body(lines[i]);
  p.tail = lines[i].substr(b.size());
  p.continued = continues(lines[i]);
  if (p.continued) b.pop_back();
  if (i == list.first) {
    const size_t at = b.find("programs:") + 9;
    p.head = b.substr(0, at);
    b = b.substr(at);
  }
  p.content = b;
  return p;
}

// Puts our entry into the list. xscreensaver-settings ends every entry with
// "\n" and the list with an entry that continues onto an empty line: ours
// goes in after the last entry. A list edited by hand may end its last entry
// without "\n", or the list itself on that entry's line: both are completed
// first.
void insertOurEntry(std::vector<std::string>& lines, const ListLines& list) {
  const std::string& lastLine = lines[list.last];
  const std::string lineEnd =
      lastLine.size() >= 2 && lastLine.compare(lastLine.size() - 2, 2, "\r\n") == 0 ? "\r\n" : "\n";
  size_t after = list.first;  // the line our entry follows
  for (size_t i = list.first; i <= list.last; ++i)
    if (!blank(splitListLine(lines, i, list).content)) after = i;
  ListLine p = splitListLine(lines, after, list);
  std::string trimmed = p.content;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
  const bool entryEnded = trimmed.empty() || (trimmed.size() >= 2 && trimmed.compare(trimmed.size() - 2, 2, "\\n") == 0);
  // The file may end on that line, without a line end.
  const std::string tail = !p.tail.empty() && p.tail.back() == '\n' ? p.tail : p.tail + lineEnd;
  if (!entryEnded || !p.continued)
    lines[after] = p.head + p.content + (entryEnded ? "" : " \\n") + "\\" + tail;
  else
    lines[after] = p.head + p.content + "\\" + tail;
  // Ours continues when lines of the list follow it, and ends the list otherwise.
  std::string entry = kXScreenSaverEntry;
  if (after == list.last) entry.pop_back();
  lines.insert(lines.begin() + static_cast<long>(after) + 1, entry + lineEnd);
}

}  // namespace

XScreenSaverEdit addGlimvexProgram(const std::string& fileText) {
  XScreenSaverEdit edit;
  std::vector<std::string> lines = splitLines(fileText);
  const ListLines list = findProgramsList(lines);
  if (!list.found) return edit;
  if (listRunsGlimvex(lines, list)) {
    edit.outcome = XScreenSaverEdit::Outcome::AlreadyThere;
    return edit;
  }
  insertOurEntry(lines, list);
  for (const std::string& l : lines) edit.text += l;
  edit.outcome = XScreenSaverEdit::Outcome::Added;
  return edit;
}

bool addGlimvexToXScreenSaverFile(const std::string& path, std::string* message) {
  // A dotfiles setup links ~/.xscreensaver elsewhere: the link stays, its target is edited.
  char resolved[PATH_MAX];
  const std::string target = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  const SmallFile file = readSmallFile(target, kMaxSettingsFileBytes);
  if (file.status == SmallFile::Outcome::Missing) {
    *message = glimvex::format(
        _("%s does not exist yet; run xscreensaver-settings once (it writes the file), then this again"), path.c_str());
    return false;
  }
  if (!file.ok()) {
    *message = glimvex::format(_("cannot read %s: %s"), path.c_str(), file.error.c_str());
    return false;
  }
  const XScreenSaverEdit edit = addGlimvexProgram(file.data);
  if (edit.outcome == XScreenSaverEdit::Outcome::AlreadyThere) {
    *message = glimvex::format(_("%s already runs glimvex; nothing changed"), path.c_str());
    return true;
  }
  if (edit.outcome == XScreenSaverEdit::Outcome::NoPrograms) {
    // A list of ours alone would hide every other hack.
    *message = glimvex::format(
        _("%s has no programs list; run xscreensaver-settings once (it writes the list), then this again"),
        path.c_str());
    return false;
  }

  auto fail = [&](const std::string& what) {
    *message = glimvex::format(_("cannot write %s: %s; nothing changed"), path.c_str(), what.c_str());
    return false;
  };
  // The backup is the old file itself (a second name for it), so that it
  // keeps every byte and its times; the new one then takes the name.
  std::string backup;
  for (int n = 0; n < 1000 && backup.empty(); ++n) {
    const std::string name = target + ".bak" + (n ? "." + std::to_string(n) : "");
    if (link(target.c_str(), name.c_str()) == 0) backup = name;
    else if (errno != EEXIST) break;
  }
  if (backup.empty()) return fail(glimvex::format(_("cannot keep a backup: %s"), std::strerror(errno)));
  std::string why;
  if (!replaceRegularFile(path, edit.text.data(), edit.text.size(), &why)) {
    unlink(backup.c_str());
    *message = glimvex::format(_("%s; nothing changed"), why.c_str());
    return false;
  }
  *message = glimvex::format(_("added Glimvex to the programs in %s (the previous file is kept as %s)"), path.c_str(),
                             backup.c_str());
  return true;
}

int runAddToXScreenSaver() {
  const std::string path = std::string(g_get_home_dir()) + "/.xscreensaver";
  std::string message;
  const bool ok = addGlimvexToXScreenSaverFile(path, &message);
  if (ok)
    std::printf("glimvex: %s\n", message.c_str());
  else
    tellError("%s", message.c_str());
  return ok ? 0 : 1;
}

}  // namespace glimvex::host
