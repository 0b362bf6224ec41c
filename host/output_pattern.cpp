/*
 * Turns an output name into literal text around at most one frame counter, then builds file names
 * from those pieces. parse() scans the text once and either returns a complete pattern or a reason
 * for refusing it. fileFor() relies on that check: it only pads the number and joins the parts, so
 * it has no failure path.
 */
#include "host/output_pattern.h"

#include <cctype>

namespace glimvex::host {
namespace {

// The text before the counter, read as the kernel reads a path ("//dev/./fd/"
// is "/dev/fd/"): does it lead into /proc or /dev/fd?
bool namesDescriptors(const std::string& prefix) {
  std::string clean;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] == '/' && !clean.empty() && clean.back() == '/') continue;
    // A dot goes only when it is a whole path component, so "/.png" keeps its dot. The slash after
    // it is skipped too, because clean already ends in one.
    if (prefix[i] == '.' && (i + 1 == prefix.size() || prefix[i + 1] == '/') && !clean.empty() &&
        clean.back() == '/') {
      ++i;
      continue;
    }
    clean += prefix[i];
  }
  for (const char* root : {"/proc/", "/dev/fd/", "/dev/stdout", "/dev/stderr"}) {
    if (clean.rfind(root, 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<OutputPattern> OutputPattern::parse(const std::string& text, std::string* error) {
  auto refuse = [&](const std::string& why) -> std::optional<OutputPattern> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (text.empty()) return refuse("the file name is empty");

  OutputPattern p;
  p.text_ = text;
  // Literal text collects in prefix_ until the counter is found, then in suffix_.
  std::string* literal = &p.prefix_;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *literal += text[i];
      continue;
    }
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      *literal += '%';
      i = j;
      continue;
    }
    bool zero = false;
    if (j < text.size() && text[j] == '0') {
      zero = true;
      ++j;
    }
    size_t digits = j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // The flag zero is not counted: "%007d" leaves "07", a width of 7. Two digits at most also
    // keep std::stoi below in range.
    if (j - digits > 2) return refuse("the frame counter is too wide (at most %99d)");
    if (j >= text.size() || text[j] != 'd') {
      return refuse("only one frame counter like %d or %04d may follow a '%' (write %% for a percent sign)");
    }
    if (p.hasCounter_) return refuse("only one frame counter (%d) is allowed");
    p.hasCounter_ = true;
    p.zeroPad_ = zero;
    p.width_ = j > digits ? std::stoi(text.substr(digits, j - digits)) : 0;
    literal = &p.suffix_;
    i = j;
  }
  // back() needs a non-empty prefix_: text is not empty here, and without a counter each step of
  // the loop added a character.
  if (!p.hasCounter_ && p.prefix_.back() == '/') return refuse("the file name is a directory");
  if (p.hasCounter_ && namesDescriptors(p.prefix_)) {
    // Frame n would go to descriptor n: stdout, stderr, then the program's own sockets.
    return refuse("a frame counter cannot number /dev/fd/ or /proc/ names");
  }
  return p;
}

std::string OutputPattern::fileFor(long number) const {
  if (!hasCounter_) return prefix_;
  // In unsigned arithmetic: -LONG_MIN does not fit a long.
  const unsigned long magnitude =
      number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
  std::string digits = std::to_string(magnitude);
  std::string sign = number < 0 ? "-" : "";
  std::string counter;
  const size_t used = sign.size() + digits.size();
  const size_t width = static_cast<size_t>(width_);
  // The width is a minimum and includes the sign: -5 gives "-005" for %04d and "  -5" for %4d,
  // while 12345 keeps all its digits.
  if (used < width) {
    counter = zeroPad_ ? sign + std::string(width - used, '0') + digits
                       : std::string(width - used, ' ') + sign + digits;
  } else {
    counter = sign + digits;
  }
  return prefix_ + counter + suffix_;
}

}  // namespace glimvex::host
