// The command line as the program reads it: spellings, values, front ends.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "host/options.h"

using glimvex::host::FrontEnd;
using glimvex::host::Options;
using glimvex::host::parseCommandLine;
using glimvex::host::parseWindowId;

namespace {

// Parses a command line that is meant to be accepted. A refusal is recorded as a failure naming
// the arguments, and the options are handed back all the same, so a calling test carries on with
// whatever was parsed. The env argument stands for the value of $XSCREENSAVER_WINDOW; null means
// it is not set.
Options parseOk(const std::vector<std::string>& args, const char* env = nullptr) {
  auto r = parseCommandLine(args, env);
  // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not compile in
  // a function that returns Options.
  EXPECT_EQ(r.error, "") << "for " << testing::PrintToString(args);
  return r.options;
}

// The optional fields must be empty, not merely hold a default: sprite 0 is the bug picture, so a
// plain number could not tell "not given" from "--sprite bug".
TEST(HostCommandLine, NoOptionIsAWindowWithTheDefaultCamera) {
  Options o = parseOk({});
  EXPECT_EQ(o.frontEnd, FrontEnd::Window);
  EXPECT_FALSE(o.fullscreen);
  EXPECT_FALSE(o.camera.has_value());
  EXPECT_FALSE(o.detail.has_value());
  EXPECT_FALSE(o.sprite.has_value());
  EXPECT_FALSE(o.seed.has_value());
}

// One dash or two, and the value as the next argument or after '=': the four combinations must all
// give 3.
TEST(HostCommandLine, EverySpellingOfAValueIsAccepted) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--detail", "3"}, {"-detail", "3"}, {"--detail=3"}, {"-detail=3"}}) {
    Options o = parseOk(args);
    // Stops the test before an empty optional is dereferenced below, which would be undefined.
    ASSERT_TRUE(o.detail.has_value());
    EXPECT_EQ(*o.detail, 3);
  }
}

// Options with and without values are mixed here, so a flag that swallowed the word after it, or a
// value left behind as a stray argument, would show up in the fields or as an error.
TEST(HostCommandLine, ValuesLandWhereTheyBelong) {
  Options o = parseOk({"--camera", "/dev/video2", "-sprite", "circle", "--seed", "4294967295", "--fps",
                       "--preview", "--fullscreen"});
  EXPECT_EQ(o.camera, "/dev/video2");
  // A sprite is kept as its index, not its name: bug (or c0) is 0, circle 1 and square 2.
  EXPECT_EQ(o.sprite, 1);
  // 4294967295 is 2^32 - 1, the largest 32-bit seed. One more is refused in
  // RefusedCommandLinesNameTheirProblem, so a seed is neither wrapped nor cut short.
  EXPECT_EQ(o.seed, 4294967295u);
  EXPECT_TRUE(o.showFps);
  EXPECT_TRUE(o.preview);
  EXPECT_TRUE(o.fullscreen);
  EXPECT_EQ(parseOk({"--sprite", "bug"}).sprite, 0);
  EXPECT_EQ(parseOk({"--sprite", "c0"}).sprite, 0);  // the bug picture's resource name
  EXPECT_EQ(parseOk({"--sprite", "square"}).sprite, 2);
}

TEST(HostCommandLine, HeadlessTakesSizeFramesAndOutputs) {
  Options o = parseOk({"--headless", "--size", "320x200", "--frames", "17", "--output", "out/f-%04d.png",
                       "--record", "v.webm", "--dump-swarm", "s.tsv"});
  EXPECT_EQ(o.frontEnd, FrontEnd::Headless);
  EXPECT_EQ(o.width, 320);
  EXPECT_EQ(o.height, 200);
  EXPECT_EQ(o.frames, 17);
  ASSERT_TRUE(o.output.has_value());
  // The %04d in the name is what makes the output a numbered one: fileFor(7) pads the frame number
  // to four digits, giving f-0007.png.
  EXPECT_TRUE(o.output->numbered());
  EXPECT_EQ(o.output->fileFor(7), "out/f-0007.png");
  EXPECT_EQ(o.record, "v.webm");
  EXPECT_EQ(o.dumpSwarm, "s.tsv");
}

// Which window is drawn into when options and environment disagree. A --window-id option beats the
// environment, and the environment beats a bare --root, which becomes Foreign with that id;
// without one, --root stays Root. Headless and saver ignore the environment altogether.
TEST(HostCommandLine, XScreenSaverWindowIds) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    FrontEnd frontEnd;
    unsigned long id;
  };
  // An id of 0 marks a row whose front end has no window id to compare. 6291464 is 0x600008 in
  // decimal, so those rows check that both notations reach the same window.
  const Case cases[] = {
      {{"--window-id", "0x600008"}, nullptr, FrontEnd::Foreign, 0x600008},
      {{"-window-id", "6291464"}, nullptr, FrontEnd::Foreign, 6291464},
      {{"--window-id=0X1A"}, nullptr, FrontEnd::Foreign, 0x1a},
      {{}, "0x600008", FrontEnd::Foreign, 0x600008},
      {{"--root"}, "6291464", FrontEnd::Foreign, 6291464},
      {{"-root"}, nullptr, FrontEnd::Root, 0},
      {{"--window-id", "0x42"}, "0x600008", FrontEnd::Foreign, 0x42},  // the option wins
      {{"--root", "--window-id", "0x42"}, nullptr, FrontEnd::Foreign, 0x42},
      {{"--headless", "--output", "a.png"}, "0x600008", FrontEnd::Headless, 0},
      {{"--saver"}, nullptr, FrontEnd::Saver, 0},
      {{"-saver", "--seed", "4", "--fullscreen"}, nullptr, FrontEnd::Saver, 0},
      // Asked for by name: a window id left over in the environment does not count.
      {{"--saver"}, "0x600008", FrontEnd::Saver, 0},
  };
  for (const Case& c : cases) {
    Options o = parseOk(c.args, c.env);
    EXPECT_EQ(o.frontEnd, c.frontEnd) << testing::PrintToString(c.args);
    // Zero can serve as the mark because parseWindowId refuses it, so no accepted id is skipped
    // here.
    if (c.id) {
      EXPECT_EQ(o.windowId, c.id) << testing::PrintToString(c.args);
    }
  }
}

TEST(HostCommandLine, WindowIdParsing) {
  EXPECT_EQ(parseWindowId("0x600008"), 0x600008ul);
  EXPECT_EQ(parseWindowId("0xabcDEF"), 0xabcdeful);
  EXPECT_EQ(parseWindowId("42"), 42ul);
  // The whole text must be a number, with nothing before or after it. A bare strtoul would skip
  // the blank in " 42", take the signs and stop quietly at the 'a' of "12abc". 0x20000000 is 2^29:
  // X keeps the top three bits of a 32-bit id clear, so 0x1fffffff is the highest possible.
  for (const char* bad : {"", "0", "0x", "0x0", "-5", "+5", "12abc", "0x12g", " 42", "42 ", "0x20000000",
                          "99999999999", "010x5"}) {
    EXPECT_FALSE(parseWindowId(bad).has_value()) << bad;
  }
}

// Each row is refused for one reason, and its message must contain the given piece of text. Only
// that piece is fixed, so the rest of the wording can change without touching the table.
TEST(HostCommandLine, RefusedCommandLinesNameTheirProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    const char* mentions;
  };
  // Where a row needs other options to be complete, they are supplied: "--size 10x10" comes with
  // --headless and --output, so that a missing output cannot be the reason for the refusal. The
  // rows with an environment value check that it is judged like an option, both when malformed and
  // when it clashes with --backend wayland.
  const Case cases[] = {
      {{"--bogus"}, nullptr, "'--bogus'"},
      {{"stray"}, nullptr, "'stray'"},
      {{"--detail"}, nullptr, "--detail needs a value"},
      {{"--detail", "5"}, nullptr, "--detail"},
      {{"--detail", "-1"}, nullptr, "--detail"},
      {{"--detail", "2.5"}, nullptr, "--detail"},
      {{"--sprite", "triangle"}, nullptr, "--sprite"},
      {{"--renderer", "gpu"}, nullptr, "expects auto, software, batched or per-bug"},
      {{"--seed", "-1"}, nullptr, "--seed"},
      {{"--seed", "4294967296"}, nullptr, "--seed"},
      {{"--seed", "x"}, nullptr, "--seed"},
      {{"--size", "10x10", "--headless", "--output", "a.png"}, nullptr, "--size"},
      {{"--size", "640", "--headless", "--output", "a.png"}, nullptr, "--size"},
      {{"--size", "640x+480"}, nullptr, "--size"},
      {{"--frames", "0"}, nullptr, "--frames"},
      {{"--window-id", "0xZZ"}, nullptr, "--window-id"},
      {{"--window-id", "0"}, nullptr, "--window-id"},
      {{"--fps=yes"}, nullptr, "--fps takes no value"},
      {{"--camera", ""}, nullptr, "--camera"},
      {{"--headless"}, nullptr, "--headless needs"},
      {{"--output", "a.png"}, nullptr, "need --headless"},
      {{"--record", "a.webm"}, nullptr, "need --headless"},
      {{"--headless", "--output", "a%s.png"}, nullptr, "--output"},
      {{"--headless", "--output", "a%d-%d.png"}, nullptr, "--output"},
      {{"--headless", "--configure", "--output", "a.png"}, nullptr, "exclude each other"},
      {{"--root", "--headless", "--output", "a.png"}, nullptr, "exclude each other"},
      {{}, "not-a-window", "$XSCREENSAVER_WINDOW"},
      {{"--backend", "mir"}, nullptr, "--backend expects x11 or wayland"},
      {{"--backend", "wayland", "--root"}, nullptr, "--backend wayland cannot draw into XScreenSaver's window"},
      {{"--backend=wayland"}, "0x600008", "--backend wayland cannot draw into XScreenSaver's window"},
  };
  for (const Case& c : cases) {
    auto r = parseCommandLine(c.args, c.env);
    // An accepted command line fails here too: its error is empty, and no mention is found in an
    // empty string.
    EXPECT_NE(r.error.find(c.mentions), std::string::npos)
        << testing::PrintToString(c.args) << " gave: " << r.error;
    // The message has to fit on one line, whatever the problem was.
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << "one line: " << r.error;
  }
}

// --publish-camera takes its name only after '=', so that the next word stays
// an option of its own; the size, format and mirror come with it.
TEST(HostCommandLine, PublishingTheCamera) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> name;
    int width, height;
    std::string format;
    bool unmirrored;
    FrontEnd frontEnd;
  };
  // An empty name means nothing is published, while the bare option gives "Glimvex". The size
  // stays 1280x720 unless given, and a format typed in any case is stored in its fixed spelling:
  // nv12 becomes NV12, bgrx becomes BGRx. In the last row --headless passes without --output,
  // because publishing counts as something to produce; --headless alone is refused.
  const Case cases[] = {
      {{}, std::nullopt, 1280, 720, "", false, FrontEnd::Window},
      {{"--publish-camera"}, "Glimvex", 1280, 720, "", false, FrontEnd::Window},
      {{"--publish-camera", "--fullscreen"}, "Glimvex", 1280, 720, "", false, FrontEnd::Window},
      {{"-publish-camera=Studio Cam", "--publish-size", "640x480"}, "Studio Cam", 640, 480, "", false,
       FrontEnd::Window},
      {{"--publish-camera", "--publish-format=nv12", "--publish-unmirrored"}, "Glimvex", 1280, 720, "NV12", true,
       FrontEnd::Window},
      {{"--headless", "--publish-camera", "--publish-format", "bgrx"}, "Glimvex", 1280, 720, "BGRx", false,
       FrontEnd::Headless},
  };
  for (const Case& c : cases) {
    Options o = parseOk(c.args);
    EXPECT_EQ(o.publishCamera, c.name) << testing::PrintToString(c.args);
    EXPECT_EQ(o.publishWidth, c.width);
    EXPECT_EQ(o.publishHeight, c.height);
    EXPECT_EQ(o.publishFormat, c.format);
    EXPECT_EQ(o.publishUnmirrored, c.unmirrored);
    EXPECT_EQ(o.frontEnd, c.frontEnd);
    EXPECT_FALSE(o.framesGiven);
  }
  // framesGiven tells a frame count that was asked for from the default one; the rows above, which
  // name no count, must leave it false.
  EXPECT_TRUE(parseOk({"--headless", "--publish-camera", "--frames", "5"}).framesGiven);
  // The refusals that belong to publishing. "Cam" after a blank is not taken as the name but
  // reported as a stray argument, and an '=' with nothing after it is an error rather than a
  // request for the default name.
  for (const auto& [args, mentions] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--publish-camera="}, "--publish-camera= needs a value"},
           {{"--publish-camera", "Cam"}, "unexpected argument 'Cam'"},
           {{"--publish-size", "8x8"}, "--publish-size"},
           {{"--publish-size", "640"}, "--publish-size"},
           {{"--publish-format", "MJPG"}, "expects YUY2, NV12, BGRx or RGBx"},
           {{"--publish-unmirrored=yes"}, "takes no value"}}) {
    auto r = parseCommandLine(args, nullptr);
    EXPECT_NE(r.error.find(mentions), std::string::npos) << testing::PrintToString(args) << " gave: " << r.error;
  }
  EXPECT_NE(glimvex::host::usageText().find("--publish-camera[=NAME]"), std::string::npos);
}

// XScreenSaver's own hacks take these; xscreensaver-settings and users pass
// them on the command line.
TEST(HostCommandLine, XScreenSaversStandardArguments) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    std::function<void(const Options&)> check;
  };
  const Case cases[] = {
      {{"-window"}, nullptr, [](const Options& o) { EXPECT_EQ(o.frontEnd, FrontEnd::Window); }},
      // Our own window although XScreenSaver's is in the environment.
      {{"-window"}, "0x600008", [](const Options& o) { EXPECT_EQ(o.frontEnd, FrontEnd::Window); }},
      // The later of -root and -window counts.
      {{"-root", "-window"}, nullptr, [](const Options& o) { EXPECT_EQ(o.frontEnd, FrontEnd::Window); }},
      {{"-window", "-root"}, nullptr, [](const Options& o) { EXPECT_EQ(o.frontEnd, FrontEnd::Root); }},
      {{"-window", "-window-id", "0x42"}, nullptr,
       [](const Options& o) {
         EXPECT_EQ(o.frontEnd, FrontEnd::Foreign);
         EXPECT_EQ(o.windowId, 0x42u);
       }},
      {{"-root", "-fps"}, nullptr, [](const Options& o) { EXPECT_TRUE(o.showFps); }},
      {{"-fps", "-no-fps"}, nullptr, [](const Options& o) { EXPECT_FALSE(o.showFps); }},
      {{"-delay", "40000"}, nullptr,
       [](const Options& o) {
         EXPECT_EQ(o.delay, 40000);
         // The option counts microseconds and the interval is in seconds: 40000 / 1000000 = 0.04,
         // which replaces the 0.025 passed as the fall-back.
         EXPECT_DOUBLE_EQ(glimvex::host::frameInterval(o.delay, 0.025), 0.04);
       }},
      {{"--delay=0"}, nullptr, [](const Options& o) { EXPECT_EQ(o.delay, 0); }},
      {{}, nullptr,
       [](const Options& o) {
         EXPECT_FALSE(o.delay);
         // With no -delay the fall-back comes back unchanged.
         EXPECT_DOUBLE_EQ(glimvex::host::frameInterval(o.delay, 0.025), 0.025);
       }},
      {{"-install"}, nullptr, [](const Options& o) { EXPECT_TRUE(o.installColormap); }},
      {{"-install", "-noinstall"}, nullptr, [](const Options& o) { EXPECT_FALSE(o.installColormap); }},
      {{"-visual", "GL"}, nullptr, [](const Options& o) { EXPECT_EQ(o.visual, "GL"); }},
      {{"-visual", "TrueColor"}, nullptr, [](const Options& o) { EXPECT_EQ(o.visual, "TrueColor"); }},
      {{"-visual", "best"}, nullptr, [](const Options& o) { EXPECT_EQ(o.visual, "best"); }},
      {{"-visual", "0x21"}, nullptr, [](const Options& o) { EXPECT_EQ(o.visual, "0x21"); }},
      {{"-geometry", "640x480+10+20"}, nullptr,
       [](const Options& o) {
         EXPECT_TRUE(o.sizeGiven);
         EXPECT_EQ(o.width, 640);
         EXPECT_EQ(o.height, 480);
         // Guards the dereferences below. Inside a lambda a failing ASSERT leaves only the lambda,
         // so the loop still goes on to the next row.
         ASSERT_TRUE(o.geometry);
         EXPECT_EQ(o.geometry->x, 10);
         EXPECT_EQ(o.geometry->y, 20);
         EXPECT_FALSE(o.geometry->xFromRight);
       }},
      {{"-geometry", "=320X200"}, nullptr,
       [](const Options& o) {
         // The leading '=' and the capital X are both part of the X geometry notation and must not
         // disturb the numbers.
         EXPECT_EQ(o.width, 320);
         EXPECT_EQ(o.height, 200);
         EXPECT_FALSE(o.geometry->x);
       }},
      {{"-geometry", "-5+0"}, nullptr,
       [](const Options& o) {
         EXPECT_FALSE(o.sizeGiven);  // only a place: the size stays 800x600
         // The sign is kept apart from the distance: -5 is stored as 5 with xFromRight set. A
         // negative number alone could not tell -0, the right edge, from +0, the left one.
         EXPECT_EQ(o.geometry->x, 5);
         EXPECT_TRUE(o.geometry->xFromRight);
         EXPECT_FALSE(o.geometry->yFromBottom);
       }},
      // Under XScreenSaver the window is given; a geometry changes nothing.
      {{"-root", "-geometry", "100x100"}, nullptr, [](const Options& o) { EXPECT_EQ(o.frontEnd, FrontEnd::Root); }},
      {{"-display", ":7"}, nullptr, [](const Options& o) { EXPECT_EQ(o.display, ":7"); }},
  };
  for (const Case& c : cases) {
    auto r = parseCommandLine(c.args, c.env);
    // ASSERT, because the check would otherwise judge the options of a refused command line and
    // bury the real error under follow-on failures.
    ASSERT_EQ(r.error, "") << testing::PrintToString(c.args);
    c.check(r.options);
  }

  struct Bad {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Messages name the option with two dashes even when it was typed with one. "10x10" is well
  // formed but refused as a size, while 100x100 passes above. "640x480+10" fails because a place
  // needs both offsets. The last row is refused for its output without --headless, not for
  // --saver.
  const Bad refused[] = {
      {{"-delay"}, "--delay needs a value (USEC)"},
      {{"-delay", "-1"}, "--delay expects microseconds"},
      {{"-delay", "0.5"}, "--delay expects microseconds"},
      {{"-delay", "10000001"}, "--delay expects microseconds"},
      {{"-visual"}, "--visual needs a value"},
      {{"-visual", "sparkly"}, "--visual expects a visual"},
      {{"-visual", "0x"}, "--visual expects a visual"},
      {{"-geometry"}, "--geometry needs a value"},
      {{"-geometry", "big"}, "--geometry expects an X geometry"},
      {{"-geometry", "640x"}, "--geometry expects an X geometry"},
      {{"-geometry", "10x10"}, "--geometry expects an X geometry"},
      {{"-geometry", "640x480+10"}, "--geometry expects an X geometry"},
      {{"-geometry", "640x480+10+20junk"}, "--geometry expects an X geometry"},
      {{"-geometry", ""}, "--geometry expects an X geometry"},
      {{"-window=yes"}, "--window takes no value"},
      {{"-install=1"}, "--install takes no value"},
      {{"-display", ""}, "--display expects"},
      {{"-window", "--headless", "--output", "a.png"}, "exclude each other"},
      {{"-window", "--configure"}, "exclude each other"},
      {{"--saver", "--root"}, "--saver excludes"},
      {{"--saver", "--window-id", "0x42"}, "--saver excludes"},
      {{"--saver", "--auto"}, "--saver excludes"},
      {{"--saver", "--headless", "--output", "a.png"}, "--saver excludes"},
      {{"--saver", "--output", "a.png"}, "need --headless"},
  };
  for (const Bad& c : refused) {
    auto r = parseCommandLine(c.args, nullptr);
    EXPECT_NE(r.error.find(c.mentions), std::string::npos)
        << testing::PrintToString(c.args) << " gave: " << r.error;
  }
}

TEST(HostCommandLine, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(parseOk({"--help"}).help);
  EXPECT_TRUE(parseOk({"-version"}).version);
  // --headless alone is refused for want of an output; asking for help must lift that demand.
  EXPECT_TRUE(parseOk({"--headless", "--help"}).help);
  EXPECT_TRUE(parseOk({"-h"}).help);  // what everyone types first
  // The commands that print and end need no front end either.
  EXPECT_TRUE(parseOk({"--list-cameras"}).listCameras);
  EXPECT_TRUE(parseOk({"--add-to-xscreensaver"}).addToXScreenSaver);
  EXPECT_TRUE(parseOk({"--verbose", "--headless", "--output", "a.png"}).verbose);
}

TEST(HostCommandLine, UsageListsEveryOption) {
  const std::string usage = glimvex::host::usageText();
  for (const char* name : {"--fullscreen", "--preview", "--configure", "--root", "--window-id", "--camera",
                           "--detail", "--sprite", "--seed", "--fps", "--headless", "--size", "--frames",
                           "--output", "--record", "--dump-swarm", "--help", "--version", "--window", "--delay",
                           "--geometry", "--install", "--visual", "--display", "--no-fps", "--list-cameras",
                           "--add-to-xscreensaver", "--verbose"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
  // And the window's keys, from the same table as the key help on the picture.
  for (const glimvex::host::KeyHelp& k : glimvex::host::windowKeys())
    EXPECT_NE(usage.find(std::string(k.keys) + " "), std::string::npos) << k.keys;
  // Two keys spelled out, so the test still fails if the table comes back empty and the loop
  // checks nothing.
  EXPECT_NE(usage.find("F11"), std::string::npos);
  EXPECT_NE(usage.find("Ctrl+Q"), std::string::npos);
}

}  // namespace

namespace {

// A mistyped long option is answered with the one it was meant to be, when
// that is clear: a prefix of one option only, or the single nearest name.
TEST(HostCommandLine, AMistypedOptionGetsTheOneItWasMeantToBe) {
  struct Case {
    const char* typed;
    const char* meant;  // "" when nothing is suggested
  };
  // "--no" starts both --no-fps and --no-mirror, so no single option is clear and none is offered.
  const Case cases[] = {
      {"--fulscreen", "--fullscreen"},  // a letter left out
      {"--fullscren", "--fullscreen"},
      {"-fullsceren", "--fullscreen"},  // two letters swapped, one dash
      {"--hedless", "--headless"},
      {"--recrod=a.webm", "--record"},  // the value after = is not part of the name
      {"--list-camera", "--list-cameras"},
      {"--full", "--fullscreen"},  // the start of one option only
      {"--no", ""},                // the start of several
      {"--xyzzy", ""},             // near nothing
      {"--seeds", "--seed"},
  };
  for (const Case& c : cases) {
    auto r = parseCommandLine({c.typed}, nullptr);
    const std::string unknown = std::string("unknown option '") + c.typed + "'";
    if (*c.meant) {
      // The whole message is compared. It quotes the argument as typed, value included, as in
      // '--recrod=a.webm', but suggests the bare name with two dashes, even for "-fullsceren".
      EXPECT_EQ(r.error, unknown + "; did you mean " + c.meant + "?") << c.typed;
    } else {
      EXPECT_EQ(r.error, unknown) << c.typed;
    }
  }
}

// "-" is standard output for the three outputs; whether two of them would
// share it is the program's to say once it runs (it knows what stdout is).
TEST(HostCommandLine, ADashIsStandardOutputForEachOutput) {
  // The lone dash after --output has to be taken as its value, not as the start of another option.
  // Each line carries --headless because the outputs are refused without it.
  Options o = parseOk({"--headless", "--output", "-"});
  ASSERT_TRUE(o.output.has_value());
  EXPECT_EQ(o.output->text(), "-");
  EXPECT_FALSE(o.output->numbered());
  EXPECT_EQ(parseOk({"--headless", "--record", "-"}).record, "-");
  EXPECT_EQ(parseOk({"--headless", "--dump-swarm=-"}).dumpSwarm, "-");
}

// The camera's mode and the mirror, for one run.
TEST(HostCommandLine, CameraModeAndMirrorAreForThisRun) {
  Options o = parseOk({"--camera-size", "1280x720", "--camera-fps=15", "--no-mirror"});
  EXPECT_EQ(o.cameraWidth, 1280);
  EXPECT_EQ(o.cameraHeight, 720);
  EXPECT_EQ(o.cameraFps, 15);
  // Compared as an optional, so that "off for this run" stays distinct from "not given", which
  // leaves the stored choice in force.
  EXPECT_EQ(o.mirror, std::optional<bool>(false));
  EXPECT_EQ(parseOk({"--no-mirror", "--mirror"}).mirror, std::optional<bool>(true));  // the later counts
  EXPECT_FALSE(parseOk({}).mirror.has_value());  // the stored choice
  // Both sides must be present, plain and above zero: a half size such as "1280x" is not filled in
  // from a default, and the sign in "1280x+720" is refused as it is for --size.
  for (const char* bad : {"1280", "1280x", "x720", "0x720", "1280x+720", "big"}) {
    EXPECT_NE(parseCommandLine({"--camera-size", bad}, nullptr).error.find("--camera-size expects WIDTHxHEIGHT"),
              std::string::npos)
        << bad;
  }
  EXPECT_NE(parseCommandLine({"--camera-fps", "0"}, nullptr).error.find("--camera-fps expects"), std::string::npos);
}

}  // namespace
