// The command line: NUL-separated words; a first word starting with "XSW="
// stands for $XSCREENSAVER_WINDOW.
#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string word;
  // A NUL ends a word, so two in a row give an empty one. What follows the last NUL is pushed
  // after the loop; empty input therefore still gives one empty word.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  args.push_back(word);
  std::string window;
  const char* xsw = nullptr;
  if (!args.empty() && args.front().rfind("XSW=", 0) == 0) {
    window = args.front().substr(4);
    // Points into window, which has to stay unchanged until the parse is done.
    xsw = window.c_str();
    args.erase(args.begin());
  }
  const glimvex::host::ParseResult r = glimvex::host::parseCommandLine(args, xsw);
  if (r.error.empty() && r.options.output) (void)r.options.output->fileFor(r.options.frames);
  return 0;
}
