// GTK's last words on a lost Wayland compositor go to the program's hook,
// which says it in the program's own words; other messages are written as ever.
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/core/log.h"

namespace {

TEST(LostWaylandDisplayHook, TakesGdksLastWordsAndNothingElse) {
  glimvex::installLogWriter();  // each test runs in a process of its own
  int called = 0;
  glimvex::setLostWaylandDisplayHook([&] { ++called; });
  struct Case {
    const char* domain;
    const char* message;
    bool lost;
  };
  const Case cases[] = {
      {"Gdk", "Error flushing display: Broken pipe", true},
      {"Gdk", "Error reading events from display: Connection reset by peer", true},
      {"Gdk", "Error dispatching display: Broken pipe", true},
      {"Gdk", "Compositor prefers decoration mode 'server'", false},
      {"glimvex", "Error flushing display: Broken pipe", false},  // not GDK's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + ": " + c.message);
    const int before = called;
    testing::internal::CaptureStderr();
    g_log(c.domain, G_LOG_LEVEL_MESSAGE, "%s", c.message);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(called - before, c.lost ? 1 : 0);
    EXPECT_EQ(written.find(c.message) != std::string::npos, !c.lost) << written;
  }
  // Without a hook GDK's own line is written.
  glimvex::setLostWaylandDisplayHook({});
  testing::internal::CaptureStderr();
  g_log("Gdk", G_LOG_LEVEL_MESSAGE, "Error flushing display: Broken pipe");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Gdk-Message: Error flushing display"), std::string::npos);
  EXPECT_EQ(called, 3);
}

}  // namespace
