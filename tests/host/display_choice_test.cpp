// Which display system our window goes to, from the options and the
// environment a desktop session sets.
#include <gtest/gtest.h>

#include "host/display_choice.h"

namespace {

using glimvex::host::chooseDisplaySystem;
using glimvex::host::DisplaySystem;
using glimvex::host::parseCommandLine;

TEST(DisplayChoice, OptionsThenGdkBackendThenWaylandDisplay) {
  constexpr auto X11 = DisplaySystem::X11;
  constexpr auto Wayland = DisplaySystem::Wayland;
  struct Case {
    std::vector<std::string> args;
    const char* gdkBackend;
    const char* waylandDisplay;
    const char* xscreensaverWindow;
    DisplaySystem system;
    bool forced;
  };
  const Case cases[] = {
      // Nothing set, or $DISPLAY alone: X11 as ever.
      {{}, nullptr, nullptr, nullptr, X11, false},
      {{}, nullptr, "", nullptr, X11, false},
      // A Wayland session: Wayland, and X11 may take over if it fails.
      {{}, nullptr, "wayland-0", nullptr, Wayland, false},
      {{"--fullscreen"}, nullptr, "wayland-0", nullptr, Wayland, false},
      // Forced by the option, whatever the environment says.
      {{"--backend", "x11"}, "wayland", "wayland-0", nullptr, X11, true},
      {{"--backend", "wayland"}, "x11", nullptr, nullptr, Wayland, true},
      // GTK's variable, its first entry we know; "*" leaves it to the default.
      {{}, "x11", "wayland-0", nullptr, X11, true},
      {{}, "wayland", nullptr, nullptr, Wayland, true},
      {{}, "broadway,wayland,x11", nullptr, nullptr, Wayland, true},
      {{}, "x11,wayland", "wayland-0", nullptr, X11, true},
      {{}, "*", "wayland-0", nullptr, Wayland, false},
      {{}, "*,x11", nullptr, nullptr, X11, false},
      {{}, "", "wayland-0", nullptr, Wayland, false},
      // -display names an X server; XScreenSaver's windows are X11 windows.
      {{"-display", ":1"}, nullptr, "wayland-0", nullptr, X11, true},
      {{"--root"}, "wayland", "wayland-0", nullptr, X11, true},
      {{"--window-id", "0x600008"}, nullptr, "wayland-0", nullptr, X11, true},
      {{}, nullptr, "wayland-0", "0x600008", X11, true},
  };
  for (const Case& c : cases) {
    const auto parsed = parseCommandLine(c.args, c.xscreensaverWindow);
    ASSERT_EQ(parsed.error, "");
    const auto choice = chooseDisplaySystem(parsed.options, c.gdkBackend, c.waylandDisplay);
    SCOPED_TRACE(testing::PrintToString(c.args) + " GDK_BACKEND=" + (c.gdkBackend ? c.gdkBackend : "(unset)") +
                 " WAYLAND_DISPLAY=" + (c.waylandDisplay ? c.waylandDisplay : "(unset)"));
    EXPECT_EQ(choice.system, c.system);
    EXPECT_EQ(choice.forced, c.forced);
  }
}

}  // namespace
