// The fields the logger hands to GLib, caught by a writer of the test's own
// (GLib takes one writer per process, hence a binary of its own). The private
// journald of tests/host/journal_test.sh checks what the journal makes of them.
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/core/log.h"

namespace {

using Fields = std::map<std::string, std::string>;

std::vector<Fields>& caught() {
  static std::vector<Fields> entries;
  return entries;
}

GLogWriterOutput catchFields(GLogLevelFlags, const GLogField* fields, gsize count, gpointer) {
  Fields entry;
  for (gsize i = 0; i < count; ++i) {
    const char* value = static_cast<const char*>(fields[i].value);
    entry[fields[i].key] = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
  }
  caught().push_back(entry);
  return G_LOG_WRITER_HANDLED;
}

class LogFields : public testing::Test {
 protected:
  static void SetUpTestSuite() { g_log_set_writer_func(&catchFields, nullptr, nullptr); }
  void SetUp() override { caught().clear(); }
};

TEST_F(LogFields, EveryKindCarriesItsPriorityAndTheIdentifier) {
  struct Case {
    void (*say)(const char*, ...);
    const char* priority;
  };
  const Case cases[] = {
      {&glimvex::logError, "3"},   {&glimvex::tellError, "3"},  {&glimvex::logLine, "4"},
      {&glimvex::tellWarning, "4"}, {&glimvex::logInfo, "6"},   {&glimvex::tellNotice, "6"},
  };
  for (const Case& c : cases) c.say("the %s line", c.priority);
  ASSERT_EQ(caught().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Fields& f = caught()[i];
    EXPECT_EQ(f["PRIORITY"], cases[i].priority);
    EXPECT_EQ(f["SYSLOG_IDENTIFIER"], "glimvex");
    EXPECT_EQ(f["GLIB_DOMAIN"], "glimvex");
    EXPECT_EQ(f["MESSAGE"], std::string("the ") + cases[i].priority + " line");
  }
}

TEST_F(LogFields, TheMessageIsOnePrintableLine) {
  glimvex::tellError("cannot open %s", "/dev/video0\n\x1b[2Jgone");
  ASSERT_EQ(caught().size(), 1u);
  EXPECT_EQ(caught()[0]["MESSAGE"], "cannot open /dev/video0\\n\\x1b[2Jgone");
}

}  // namespace
