/*
 * Checks how the platform layer opens web addresses, beeps and keeps a screen saver view's basic
 * state. The URL opener and the beep handler are process-wide hooks, so the tests put their own
 * lambdas there and record the calls instead of starting a browser or ringing a bell. Those
 * lambdas may capture a test's locals, so an empty function has to replace them before the test
 * ends.
 */
#include "platform/core/workspace.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gtk/beep.h"
#include "platform/core/screensaver_view.h"
#include "support.h"

namespace glimvex {
namespace {

TEST(Workspace, OnlyWebAddressesWithAHostAreOpened) {
  struct Case {
    const char* uri;
    bool web;
  } cases[] = {
      {"https://glimvex.org/", true},
      {"http://glimvex.org/software/Glimvex/", true},
      {"HTTPS://GLIMVEX.ORG", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.org", false},
      {"glimvex.org", false},
      {"https://", false},
      {"", false},
      {"sh -c 'rm -rf ~'", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> opened;
    setURLOpener([&](const std::string& u) {
      opened.push_back(u);
      return true;
    });
    test::LogCapture log;
    EXPECT_EQ(isWebAddress(c.uri), c.web) << c.uri;
    EXPECT_EQ(openURL(c.uri), c.web) << c.uri;
    EXPECT_EQ(opened.size(), c.web ? 1u : 0u) << c.uri;
    EXPECT_EQ(log.countPrefix("Not opening"), c.web ? 0 : 1) << c.uri;
  }
  setURLOpener({});
}

TEST(Workspace, OpenerFailureIsPassedBack) {
  setURLOpener([](const std::string&) { return false; });
  EXPECT_FALSE(openURL("https://glimvex.org/"));
  setURLOpener({});
}

TEST(Beep, AHandlerHearsEveryBeepAndAnEmptyOneGivesTheBellBack) {
  int n = 0;
  setBeepHandler([&] { ++n; });
  beep();
  beep();
  EXPECT_EQ(n, 2);
  setBeepHandler({});
  // The bell again; with no display open there is none, and a headless run
  // does not ring the terminal instead.
  ASSERT_EQ(gdk_display_get_default(), nullptr);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  beep();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(n, 2) << "the old handler is gone";
}

TEST(ScreenSaverView, BaseLifecycleAndInterval) {
  for (bool preview : {false, true}) {
    ScreenSaverView v(glimvex::makeRect(0, 0, 320, 240), preview);
    EXPECT_EQ(v.isPreview(), preview);
    EXPECT_FALSE(v.isAnimating());
    EXPECT_FALSE(v.hasConfigureSheet());
    EXPECT_EQ(v.configureSheet(), nullptr);
    EXPECT_GT(v.animationTimeInterval(), 0.0);
    v.setAnimationTimeInterval(0.025);
    EXPECT_DOUBLE_EQ(v.animationTimeInterval(), 0.025);
    // NaN needs its own case because it compares false with everything: a plain "interval <= 0"
    // test would let it through. A refused value leaves the earlier 0.025 in place.
    for (double bad : {0.0, -1.0, std::nan("")}) {
      v.setAnimationTimeInterval(bad);
      EXPECT_DOUBLE_EQ(v.animationTimeInterval(), 0.025);
    }
    v.startAnimation();
    EXPECT_TRUE(v.isAnimating());
    v.stopAnimation();
    EXPECT_FALSE(v.isAnimating());
  }
}

}  // namespace
}  // namespace glimvex
