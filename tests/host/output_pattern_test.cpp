// --output names: the user's text is checked, never used as a printf format.
#include <gtest/gtest.h>

#include <climits>

#include "host/output_pattern.h"

using glimvex::host::OutputPattern;

namespace {

TEST(HostOutputPattern, PlainNamesAreTheLastFrame) {
  auto p = OutputPattern::parse("shots/last.png", nullptr);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->numbered());
  EXPECT_EQ(p->fileFor(1), "shots/last.png");
  EXPECT_EQ(p->fileFor(999), "shots/last.png");
}

TEST(HostOutputPattern, CountersExpandLikePrintfWould) {
  struct Case {
    const char* pattern;
    long number;
    const char* expected;
  };
  const Case cases[] = {
      {"f-%d.png", 7, "f-7.png"},
      {"f-%04d.png", 7, "f-0007.png"},
      {"f-%04d.png", 123456, "f-123456.png"},
      {"f-%4d.png", 42, "f-  42.png"},
      {"%02d", 3, "03"},
      {"100%%-%03d.png", 5, "100%-005.png"},
      {"dir/%d/x.png", 12, "dir/12/x.png"},
      {"%05d", -42, "-0042"},
      {"%d", LONG_MIN, "-9223372036854775808"},  // its negation does not fit a long
  };
  for (const Case& c : cases) {
    auto p = OutputPattern::parse(c.pattern, nullptr);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_TRUE(p->numbered()) << c.pattern;
    EXPECT_EQ(p->fileFor(c.number), c.expected) << c.pattern;
  }
}

TEST(HostOutputPattern, PercentEscapeAloneIsAPlainName) {
  auto p = OutputPattern::parse("50%%.png", nullptr);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->numbered());
  EXPECT_EQ(p->fileFor(3), "50%.png");
}

TEST(HostOutputPattern, AnythingElsePrintfWouldReadIsRefused) {
  for (const char* bad : {"", "%s.png", "%n", "f-%d-%d.png", "%x.png", "%ld.png", "%-4d.png", "%+d.png",
                          "%.3d.png", "%*d.png", "%123d.png", "trailing%", "%1$d.png", "a%", "%lld", "dir/"}) {
    std::string why;
    EXPECT_FALSE(OutputPattern::parse(bad, &why).has_value()) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

}  // namespace

namespace {

TEST(HostOutputPattern, ACounterNeverNumbersDescriptors) {
  // Frame 1 would be standard output, frame 2 standard error, then the
  // program's own sockets.
  for (const char* bad : {"/dev/fd/%d", "/dev/fd/%d.png", "//dev//fd/%02d", "/dev/./fd/%d", "/proc/self/fd/%d",
                          "/proc/%d/fd/1", "/dev/stdout%d"}) {
    std::string why;
    EXPECT_FALSE(OutputPattern::parse(bad, &why).has_value()) << bad;
    EXPECT_EQ(why, "a frame counter cannot number /dev/fd/ or /proc/ names") << bad;
  }
  // Without a counter they are one descriptor, as the user means; elsewhere a counter is fine.
  for (const char* good : {"/dev/fd/1", "/proc/self/fd/3", "frames/dev/fd/%d.png", "/devices/%d.png"}) {
    std::string why;
    EXPECT_TRUE(OutputPattern::parse(good, &why).has_value()) << good << ": " << why;
  }
}

}  // namespace
