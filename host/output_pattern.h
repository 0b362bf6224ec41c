// The --output name: one file for the last frame ("shot.png"), or a numbered
// series with one printf-like counter ("frames/frame-%04d.png"). The user's
// text is never handed to printf: it is checked once and expanded here.
#pragma once

#include <optional>
#include <string>

namespace glimvex::host {

class OutputPattern {
 public:
  // Accepts plain names and names with exactly one counter written as %d or
  // %0Nd / %Nd (N up to 2 digits); "%%" stands for a literal percent sign.
  // Anything else after a '%' is refused, with the reason in *error.
  static std::optional<OutputPattern> parse(const std::string& text, std::string* error);

  // True when the name holds a counter: every frame gets its own file.
  bool numbered() const { return hasCounter_; }
  // The file name for frame `number` (for a plain name, the name itself).
  std::string fileFor(long number) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string prefix_;  // literal text before the counter, "%%" resolved
  std::string suffix_;  // literal text after it
  bool hasCounter_ = false;
  bool zeroPad_ = false;
  int width_ = 0;
};

}  // namespace glimvex::host
