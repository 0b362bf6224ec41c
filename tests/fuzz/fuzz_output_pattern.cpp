// The --output name and the file names it gives.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/output_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto pattern = glimvex::host::OutputPattern::parse(text, &error);
  if (!pattern) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (long n : {0L, 1L, 9999L, 1000000L, LONG_MAX, -1L, LONG_MIN}) {
    const std::string name = pattern->fileFor(n);
    if (!pattern->numbered() && name != text && text.find('%') == std::string::npos) std::abort();
  }
  return 0;
}
