/*
 * Turns the command line into Options and writes the help text, both from one table of option
 * specs. parseCommandLine looks each word up in the table, hands the value to that entry's setter
 * and stops at the first error text. Only when all words are read does it choose the front end and
 * check which options go together, since the order of the words must not matter there. The small
 * parsers for numbers, sizes, window ids and geometries return null for bad text, and the setters
 * write to Options only after their checks.
 */
#include "host/options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <functional>

#include "host/publisher.h"
#include "host/recorder.h"
#include "module/choices.h"
#include "platform/core/i18n.h"
#include "platform/media/png_writer.h"

namespace glimvex::host {
namespace {

using Setter = std::function<std::string(Options&, const std::string& value)>;

// One option, with how it takes its value: a null argument makes it a switch, an argument makes it
// take the next word or the part after '=', and optionalValue only the latter. An entry with
// optionalValue still needs an argument, because the error text and the usage print it.
struct OptionSpec {
  const char* name;      // without dashes
  const char* argument;  // placeholder in the usage; null for a switch
  const char* help;
  // The text completes the sentence "option --name ..., not 'value'", so it begins with a verb
  // such as "expects".
  Setter set;            // returns an error text, empty when the value is good
  bool optionalValue = false;  // the value only as --name=value; --name alone gives ""
};

// Whole decimal number in [low, high], nothing around it.
std::optional<long long> parseInteger(const std::string& text, long long low, long long high) {
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    // A sign passes only in front and only with something after it, so "-" alone is refused. The
    // check also keeps out the leading blanks and trailing text that strtoll would accept.
    const bool sign = i == 0 && (text[i] == '-' || text[i] == '+') && text.size() > 1;
    if (!sign && !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look bad.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < low || v > high) return std::nullopt;
  return v;
}

// A switch: sets its field.
Setter turnOn(bool Options::*field) {
  // The value is ignored: parseCommandLine refuses "--name=value" for a switch and passes "" here.
  return [field](Options& o, const std::string&) {
    o.*field = true;
    return std::string();
  };
}

// The name of a file to write.
Setter fileName(std::string Options::*field) {
  return [field](Options& o, const std::string& v) {
    // Only the form of the name is checked; nothing is opened or created yet.
    if (v.empty() || v.back() == '/') return std::string(_("expects a file name"));
    o.*field = v;
    return std::string();
  };
}

// A whole number in [low, high] into `field` (an int or an optional).
template <typename Value, typename Field>
Setter number(Field Options::*field, long long low, long long high, const char* expects) {
  // Captures by copy, because the setter lives on in the static table long after this call has
  // returned.
  return [=](Options& o, const std::string& v) {
    auto n = parseInteger(v, low, high);
    // Callers mark the text with N_, which only makes it known to translators; it is translated
    // here, when the error arises.
    if (!n) return std::string(_(expects));
    // The cast is sound only while [low, high] fits Value, so a new option has to choose its range
    // to suit its type.
    o.*field = static_cast<Value>(*n);
    return std::string();
  };
}

Setter turnOff(bool Options::*field) {
  return [field](Options& o, const std::string&) {
    o.*field = false;
    return std::string();
  };
}

// WIDTHxHEIGHT, each from 16 to 8192.
bool parseSize(const std::string& v, int& width, int& height) {
  const size_t x = v.find('x');
  // Without an 'x' both halves are null, and the test below ends at !w before it reaches v[x + 1].
  // Only a small 'x' counts: "1280X720" is refused.
  auto w = x == std::string::npos ? std::nullopt : parseInteger(v.substr(0, x), 16, 8192);
  auto h = x == std::string::npos ? std::nullopt : parseInteger(v.substr(x + 1), 16, 8192);
  // parseInteger would take "+800", so a plus sign is refused separately; a minus already falls
  // below 16. Width and height are written only when both are good.
  if (!w || !h || v[0] == '+' || v[x + 1] == '+') return false;
  width = static_cast<int>(*w);
  height = static_cast<int>(*h);
  return true;
}

// The visuals XScreenSaver names: its classes, "best", "GL", or a visual id.
bool isVisualName(const std::string& text) {
  std::string v;
  // Compares in lower case, so "TrueColor" matches "truecolor". The cast to unsigned char is
  // needed because tolower is undefined for negative values.
  for (char c : text) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"default", "default-n", "best", "mono", "monochrome", "gray", "grey", "color", "colour",
                            "gl", "truecolor", "directcolor", "pseudocolor", "staticcolor", "grayscale",
                            "greyscale", "staticgray", "staticgrey"}) {
    if (v == known) return true;
  }
  return parseWindowId(text).has_value();  // an id is written like a window id
}

// Built on the first call and not changed afterwards, so the pointers that find and meantOption
// return stay valid. The help lists the options in this order, and a new entry is parsed,
// suggested and documented by being added here.
const std::vector<OptionSpec>& table() {
  static const std::vector<OptionSpec> specs = {
      {"fullscreen", nullptr, N_("show the swarm full screen"), turnOn(&Options::fullscreen)},
      {"saver", nullptr, N_("every screen, above all windows, until a key, a click or a move"),
       turnOn(&Options::saver)},
      {"preview", nullptr, N_("create the module as a saver's settings preview (it draws the same)"),
       turnOn(&Options::preview)},
      {"configure", nullptr, N_("show only the configure sheet"), turnOn(&Options::configure)},
      {"root", nullptr, N_("draw on the root window (XScreenSaver)"),
       [](Options& o, const std::string&) {
         o.root = true;
         // The two fields are kept exclusive, so "-window -root" ends as root and counts as one
         // choice in the front end check.
         o.windowMode = false;
         return std::string();
       }},
      {"window-id", "ID", N_("draw into window ID, hex (0x600008) or decimal (XScreenSaver)"),
       [](Options& o, const std::string& v) {
         // parseWindowId refuses 0, which leaves windowId 0 free to mean that none was given.
         auto id = parseWindowId(v);
         if (!id) return std::string(_("expects a window id like 0x600008 or 6291464"));
         o.windowId = *id;
         return std::string();
       }},
      {"window", nullptr, N_("our own window, also when $XSCREENSAVER_WINDOW is set (XScreenSaver)"),
       [](Options& o, const std::string&) {
         o.windowMode = true;
         o.root = false;  // the later of -root and -window counts, as for XScreenSaver's hacks
         return std::string();
       }},
      {"delay", "USEC", N_("microseconds from one frame to the next, 25000 unless given (XScreenSaver)"),
       number<int>(&Options::delay, 0, 10000000, N_("expects microseconds from 0 to 10000000"))},
      {"geometry", "WxH+X+Y", N_("size and place of our own window (XScreenSaver)"),
       [](Options& o, const std::string& v) {
         auto g = parseGeometry(v);
         if (!g) return std::string(_("expects an X geometry like 800x600+10+10, sizes from 16 to 8192"));
         o.geometry = *g;
         // A geometry such as "+10+10" has only a place; its width is 0, and the size and
         // sizeGiven stay as they were.
         if (g->width) {
           o.width = g->width;
           o.height = g->height;
           o.sizeGiven = true;
         }
         return std::string();
       }},
      {"install", nullptr, N_("accepted for XScreenSaver; a GL visual needs no colormap of its own"),
       turnOn(&Options::installColormap)},
      {"noinstall", nullptr, N_("accepted for XScreenSaver"), turnOff(&Options::installColormap)},
      {"visual", "VISUAL", N_("accepted for XScreenSaver; the GL visual is chosen by GLX"),
       [](Options& o, const std::string& v) {
         if (!isVisualName(v)) return std::string(_("expects a visual: default, best, GL, TrueColor, ... or an id"));
         o.visual = v;
         return std::string();
       }},
      {"display", "DISPLAY", N_("the X display to use, like $DISPLAY"),
       [](Options& o, const std::string& v) {
         if (v.empty()) return std::string(_("expects an X display name like :0"));
         o.display = v;
         return std::string();
       }},
      {"backend", "x11|wayland", N_("the display system for our window (default: $GDK_BACKEND, else Wayland "
       "when $WAYLAND_DISPLAY is set, else X11)"),
       [](Options& o, const std::string& v) {
         if (v != "x11" && v != "wayland") return std::string(_("expects x11 or wayland"));
         o.backend = v;
         return std::string();
       }},
      {"camera", "SOURCE", N_("camera: /dev/videoN, camera:NAME, a video or picture file, a URI, or 'test'"),
       [](Options& o, const std::string& v) {
         if (v.empty()) return std::string(_("expects a camera source"));
         o.camera = v;
         return std::string();
       }},
      {"camera-size", "WxH", N_("the camera's picture size, one it offers (--list-cameras --verbose), for this run"),
       [](Options& o, const std::string& v) {
         // The same form as parseSize reads, but with limits of its own, from 1 to 16384 for each
         // side.
         const size_t x = v.find('x');
         auto w = x == std::string::npos ? std::nullopt : parseInteger(v.substr(0, x), 1, 16384);
         auto h = x == std::string::npos ? std::nullopt : parseInteger(v.substr(x + 1), 1, 16384);
         if (!w || !h || v[0] == '+' || v[x + 1] == '+') return std::string(_("expects WIDTHxHEIGHT, like 1280x720"));
         o.cameraWidth = static_cast<int>(*w);
         o.cameraHeight = static_cast<int>(*h);
         return std::string();
       }},
      {"camera-fps", "N", N_("the camera's frame rate, one it offers, for this run"),
       number<int>(&Options::cameraFps, 1, 1000, N_("expects frames per second from 1 to 1000"))},
      {"no-mirror", nullptr, N_("show the camera as it sees, not as a mirror, for this run (m in the window stores it)"),
       [](Options& o, const std::string&) {
         // Writes the same field as --mirror, so the later of the two counts.
         o.mirror = false;
         return std::string();
       }},
      {"mirror", nullptr, N_("show the camera as a mirror (the default), for this run"),
       [](Options& o, const std::string&) {
         o.mirror = true;
         return std::string();
       }},
      {"keep-aspect", nullptr, N_("crop the camera picture to the window's shape for this run (not stored)"),
       turnOn(&Options::keepAspect)},
      {"detail", "0..4", N_("level of detail for this run (not stored)"),
       number<int>(&Options::detail, 0, 4, N_("expects a level from 0 to 4"))},
      {"sprite", "bug|circle|square", N_("sprite shape for this run (not stored)"),
       [](Options& o, const std::string& v) {
         auto slot = spriteSlotForName(v);
         if (!slot) return std::string(_("expects bug, circle or square"));
         o.sprite = *slot;
         return std::string();
       }},
      {"seed", "N", N_("seed the random generators, so that a run can be repeated"),
       number<uint32_t>(&Options::seed, 0, UINT32_MAX, N_("expects a whole number from 0 to 4294967295"))},
      {"renderer", "auto|software|batched|per-bug",
       N_("how the bugs are drawn: blended on the CPU (software), all in one GL draw (batched), one GL call each "
          "(per-bug); auto (default): software on a software GL, else batched"),
       [](Options& o, const std::string& v) {
         if (v != "batched" && v != "per-bug" && v != "software" && v != "auto")
           return std::string(_("expects auto, software, batched or per-bug"));
         o.renderer = v;
         return std::string();
       }},
      {"fps", nullptr, N_("show the frame rates of swarm and camera"), turnOn(&Options::showFps)},
      {"no-fps", nullptr, N_("do not show them (XScreenSaver)"), turnOff(&Options::showFps)},
      {"headless", nullptr, N_("render offscreen to pictures or video, no display needed"), turnOn(&Options::headless)},
      {"size", "WxH", N_("picture size (headless default 1280x720, window 800x600)"),
       [](Options& o, const std::string& v) {
         if (!parseSize(v, o.width, o.height)) {
           return std::string(_("expects WIDTHxHEIGHT, each from 16 to 8192, like 1280x720"));
         }
         o.sizeGiven = true;
         return std::string();
       }},
      {"frames", "N", N_("headless frames to render (default 200; publishing: until stopped)"),
       [](Options& o, const std::string& v) {
         // number() builds a setter, which is called at once on this value; an empty text means
         // that frames was set.
         std::string why =
             number<int>(&Options::frames, 1, 10000000, N_("expects a number of frames from 1 to 10000000"))(o, v);
         // Marked only after success, so that a count given as 200 can be told from the default
         // 200.
         if (why.empty()) o.framesGiven = true;
         return why;
       }},
      {"output", "FILE.png",
       N_("headless: the last frame as PNG or JPEG (.png, .jpg), or every frame with a counter (frame-%04d.png); "
       "- writes the last frame as PNG to standard output"),
       [](Options& o, const std::string& v) {
         std::string why;
         auto p = OutputPattern::parse(v, &why);
         if (!p) return glimvex::format(_("expects a picture file name: %s"), why.c_str());
         // The format is judged by the name of a real frame, number 1, and not by the pattern with
         // its counter. Standard output has no file ending to judge by, so it skips this check.
         if (v != kStandardOutputName && !glimvex::pictureFormatFor(p->fileFor(1))) {
           return glimvex::format(_("expects a file name for %s pictures"), glimvex::supportedPictureNames());
         }
         o.output = *p;
         return std::string();
       }},
      {"record", "FILE.webm", N_("headless: record a video, WebM, Matroska or MP4 (.webm, .mkv, .mp4); - for WebM to standard output"),
       [](Options& o, const std::string& v) {
         // The video format is checked first; fileName then adds its own check of the name and
         // does the storing.
         if (!videoFormatFor(v)) return glimvex::format(_("expects a file name for %s videos"), supportedVideoNames());
         return fileName(&Options::record)(o, v);
       }},
      {"dump-swarm", "FILE.tsv", N_("headless: write the swarm after the last frame (- for standard output)"),
       fileName(&Options::dumpSwarm)},
      {"publish-camera", "NAME",
       N_("offer the picture to other programs as a PipeWire camera named NAME (default Glimvex)"),
       [](Options& o, const std::string& v) {
         // An empty value can only mean "--publish-camera" alone, since "--publish-camera=" is
         // refused by the parser. With the name as a separate word, "--publish-camera Foo", the
         // parser stops at Foo as an unexpected argument.
         o.publishCamera = v.empty() ? std::string(kDefaultPublishName) : v;
         return std::string();
       },
       true},
      {"publish-size", "WxH", N_("the published camera's size (default 1280x720), the picture fitted in with black"),
       [](Options& o, const std::string& v) {
         if (!parseSize(v, o.publishWidth, o.publishHeight)) {
           return std::string(_("expects WIDTHxHEIGHT, each from 16 to 8192, like 1280x720"));
         }
         return std::string();
       }},
      {"publish-format", "YUY2|NV12|BGRx|RGBx", N_("the published camera's pixel format (default YUY2)"),
       [](Options& o, const std::string& v) {
         if (!publishFormatForName(v)) return std::string(_("expects YUY2, NV12, BGRx or RGBx"));
         // Kept in the spelling that publishFormatName gives, whatever spelling was accepted.
         o.publishFormat = publishFormatName(*publishFormatForName(v));
         return std::string();
       }},
      {"publish-unmirrored", nullptr, N_("the published camera shows the scene the right way round, not mirrored"),
       turnOn(&Options::publishUnmirrored)},
      {"auto", nullptr, N_("the window when a display can be used, else a headless picture"),
       turnOn(&Options::autoFallback)},
      {"list-cameras", nullptr, N_("list the cameras, as --camera camera:NAME takes them, and end"),
       turnOn(&Options::listCameras)},
      {"add-to-xscreensaver", nullptr, N_("add glimvex to the programs of your ~/.xscreensaver and end"),
       turnOn(&Options::addToXScreenSaver)},
      {"verbose", nullptr, N_("also log what the module is doing (like G_MESSAGES_DEBUG=glimvex)"),
       turnOn(&Options::verbose)},
      {"help", nullptr, N_("show this help (also -h)"), turnOn(&Options::help)},
      {"version", nullptr, N_("show the version"), turnOn(&Options::version)},
  };
  return specs;
}

// Exact names only; guesses at a mistyped name are left to meantOption.
const OptionSpec* find(const std::string& name) {
  for (const auto& entry : table()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Edits (insertions, deletions, substitutions, swaps of two neighbours)
// from one word to the other.
size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits from the first i letters of a to the first j letters of b. Row
  // and column 0 compare with an empty word, so they count plain insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      // The cheapest of deleting a letter, inserting one, or keeping or replacing one.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two swapped neighbours cost one edit instead of two. From "dealy" to "delay", at i = j =
      // 4, the pairs "al" and "la" cross, so the cost is d[2][2] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The option a mistyped name was meant to be: the only one that begins with
// it, else the only nearest within a few edits; null when that is unclear.
const OptionSpec* meantOption(const std::string& name) {
  // Every name begins with the empty text, so "--" alone would otherwise count the whole table as
  // matches.
  if (name.empty()) return nullptr;
  const OptionSpec* begun = nullptr;
  int begins = 0;
  for (const auto& entry : table()) {
    if (std::string(entry.name).rfind(name, 0) == 0) {
      begun = &entry;
      ++begins;
    }
  }
  // A unique beginning needs three letters: "full" means fullscreen. "ver" begins both verbose and
  // version, so it goes on to the edit distance.
  if (begins == 1 && name.size() >= 3) return begun;
  // Longer names may hold more slips: one edit up to 4 letters, two up to 8, three beyond.
  // "hedless" has 7 letters and is one edit from headless, so it is recognised.
  const size_t allowed = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  const OptionSpec* nearest = nullptr;
  // Starts one above the limit, so that only distances within it can become nearest.
  size_t best = allowed + 1;
  bool tie = false;
  for (const auto& entry : table()) {
    const size_t d = editDistance(name, entry.name);
    if (d < best) {
      // A strictly better match also clears a tie that was noted at a larger distance.
      best = d;
      nearest = &entry;
      tie = false;
    } else if (d == best) {
      tie = true;
    }
  }
  return nearest && !tie ? nearest : nullptr;
}

// These three outputs exist only in a headless run, so they call for --headless or --auto.
bool headlessOnly(const Options& o) { return o.output || !o.record.empty() || !o.dumpSwarm.empty(); }
// Publishing satisfies --headless as an output but is left out above, so it may also go with a
// window.
bool headlessOutput(const Options& o) { return headlessOnly(o) || o.publishCamera; }

}  // namespace

std::optional<int> spriteSlotForName(const std::string& name) {
  // The shape's name, or its picture's resource name ("c0" for the bug), which
  // command lines of earlier versions use.
  for (int slot = 0; slot < kSpriteCount; ++slot)
    if (name == kSprites[slot].label || name == kSprites[slot].resource) return slot;
  return std::nullopt;
}

// Decimal, or hex after "0x": "0x600008" and "6291464" give the same id. Null for zero, for signs
// or blanks and for anything above 0x1FFFFFFF.
std::optional<unsigned long> parseWindowId(const std::string& text) {
  std::string digits = text;
  int base = 10;
  // Needs a character after the prefix; a bare "0x" stays decimal and fails at its 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  // Ten digits fit 64 bits in either base, so strtoull cannot overflow and the range test below
  // sees the true value.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  for (char c : digits) {
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) {
      return std::nullopt;
    }
  }
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
  // X resource ids are 29 bits wide.
  if (v == 0 || v > 0x1FFFFFFFULL) return std::nullopt;
  return static_cast<unsigned long>(v);
}

// Reads "WxH", "+X+Y" or both, with an optional '=' in front. "800x600+10-20" gives 800 by 600, x
// 10 from the left and y 20 from the bottom.
std::optional<Geometry> parseGeometry(const std::string& text) {
  Geometry g;
  size_t i = 0;
  if (i < text.size() && text[i] == '=') ++i;
  // Returns the index just past the run of digits that starts at from, or from itself when there
  // is none.
  auto digits = [&](size_t from) {
    size_t end = from;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    return end;
  };
  if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    const size_t wEnd = digits(i);
    if (wEnd >= text.size() || (text[wEnd] != 'x' && text[wEnd] != 'X')) return std::nullopt;
    const size_t hEnd = digits(wEnd + 1);
    auto w = parseInteger(text.substr(i, wEnd - i), 16, 8192);
    // An empty or too small side is refused here. As a size is at least 16, a width of 0 can stand
    // for "no size given" later on.
    auto h = parseInteger(text.substr(wEnd + 1, hEnd - wEnd - 1), 16, 8192);
    if (!w || !h) return std::nullopt;
    g.width = static_cast<int>(*w);
    g.height = static_cast<int>(*h);
    i = hEnd;
  }
  if (i < text.size()) {
    // Both offsets or none, each with its sign.
    for (int axis = 0; axis < 2; ++axis) {
      if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
      // The side is kept apart from the number because "-0", flush with the far edge, would be
      // lost in a signed int.
      const bool fromFar = text[i] == '-';
      const size_t end = digits(i + 1);
      // Without digits after the sign the text is empty and parseInteger refuses it, so "+-10" is
      // no offset.
      auto n = parseInteger(text.substr(i + 1, end - i - 1), 0, 100000);
      if (!n) return std::nullopt;
      (axis == 0 ? g.x : g.y) = static_cast<int>(*n);
      (axis == 0 ? g.xFromRight : g.yFromBottom) = fromFar;
      i = end;
    }
    // Whatever follows the second offset makes the whole text bad.
    if (i != text.size()) return std::nullopt;
  }
  if (g.width == 0 && !g.x) return std::nullopt;  // nothing at all
  return g;
}

// A delay of 20000 gives 0.02 seconds. A given 0 gives 0 and not the fallback, which is used only
// when no delay was given.
double frameInterval(const std::optional<int>& delayMicroseconds, double fallback) {
  return delayMicroseconds ? *delayMicroseconds / 1e6 : fallback;
}

// The texts are only marked for translation here; a caller translates them when it shows them, as
// usageText does.
const std::vector<KeyHelp>& windowKeys() {
  static const std::vector<KeyHelp> keys = {
      {"f, F11", N_("full screen on and off")},
      {"s", N_("settings")},
      {"c", N_("camera settings")},
      {"p", N_("snapshot into your pictures folder")},
      {"r", N_("start and stop recording into your videos folder")},
      {"m", N_("mirror on and off (stored)")},
      {"h, ?, F1", N_("show these keys on the picture")},
      {"q, Escape, Ctrl+Q", N_("quit")},
  };
  return keys;
}

std::string usageText() {
  std::string text = std::string(_("usage: glimvex [options]")) + "\n" +
                     _("A camera mirror made of a swarm of bugs. Without options it runs in a window.") + "\n" +
                     _("Keys in the window:") + "\n";
  for (const KeyHelp& k : windowKeys()) {
    std::string left = std::string("  ") + k.keys;
    // Pads the keys to 22 columns, and keeps at least two blanks before the text when the keys are
    // longer.
    left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
    text += left + _(k.what) + "\n";
  }
  text += std::string(_("Options:")) + "\n";
  for (const auto& entry : table()) {
    std::string left = std::string("  --") + entry.name;
    // The brackets show that the value may be left out and must follow an '=':
    // "--publish-camera[=NAME]".
    if (entry.argument && entry.optionalValue) left += std::string("[=") + entry.argument + "]";
    else if (entry.argument) left += std::string(" ") + entry.argument;
    // Help starts in column 26. An option that leaves no blank before it, such as --renderer with
    // its list, puts its help on the next line.
    if (left.size() < 26) left.resize(26, ' ');
    else left += "\n" + std::string(26, ' ');
    text += left + _(entry.help) + "\n";
  }
  text += std::string("\n") + _("Single-dash spellings (-root, -window-id ID, -delay 20000) and --name=value work too.") +
          "\n" + _("$XSCREENSAVER_WINDOW names the window to draw into when --window-id is not given.") + "\n" +
          _("Headless frames come 0.025 s apart: in real time from a live source (a camera, a network\n"
            "stream), as fast as they can be rendered from a video file, a picture or the test pattern.") +
          "\n";
  return text;
}

// On an error the returned options hold only what came before it, so a caller has to look at error
// first. When an option is repeated, the later value replaces the earlier one.
ParseResult parseCommandLine(const std::vector<std::string>& args, const char* xscreensaverWindow) {
  ParseResult r;
  Options& o = r.options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    std::string name = word;
    // One dash or two make no difference. A lone "-" is no option and is refused here, though it
    // can still be the value of an option.
    if (name.rfind("--", 0) == 0) name = name.substr(2);
    else if (name.size() > 1 && name[0] == '-') name = name.substr(1);
    else {
      r.error = glimvex::format(_("unexpected argument '%s'"), word.c_str());
      return r;
    }
    std::optional<std::string> inlineValue;
    // Cuts at the first '=' only, so "--geometry==800x600" hands on "=800x600", which
    // parseGeometry accepts.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h") name = "help";  // what everyone types first
    const OptionSpec* entry = find(name);
    if (!entry) {
      const OptionSpec* meant = meantOption(name);
      r.error = meant ? glimvex::format(_("unknown option '%s'; did you mean --%s?"), word.c_str(), meant->name)
                      : glimvex::format(_("unknown option '%s'"), word.c_str());
      return r;
    }
    // Messages name the option as the table spells it, so "-h=1" is reported as --help.
    const std::string shown = std::string("--") + entry->name;
    std::string value;
    if (entry->optionalValue) {
      if (inlineValue && inlineValue->empty()) {
        r.error = "option " + shown + "= needs a value (" + entry->argument + ")";
        return r;
      }
      value = inlineValue.value_or("");
    } else if (entry->argument) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // Takes the next word whatever it begins with, as "-" for standard output and a geometry
        // like "-10-10" need. Moving i on keeps that word from being read as an option.
        value = args[++i];
      } else {
        r.error = glimvex::format(_("option %s needs a value (%s)"), shown.c_str(), entry->argument);
        return r;
      }
    } else if (inlineValue) {
      r.error = glimvex::format(_("option %s takes no value"), shown.c_str());
      return r;
    }
    if (std::string why = entry->set(o, value); !why.empty()) {
      // TRANSLATORS: option --detail expects a level from 0 to 4, not '9'
      r.error = glimvex::format(_("option %s %s, not '%s'"), shown.c_str(), why.c_str(), value.c_str());
      return r;
    }
  }
  // These end the program before a front end runs, so they work beside options that would exclude
  // each other below.
  if (o.help || o.version || o.listCameras || o.addToXScreenSaver) return r;

  // One front end per run. XScreenSaver may pass --root together with a
  // window id (its own window); the id then wins.
  const int chosen = int(o.headless) + int(o.configure) + int(o.root || o.windowId != 0 || o.windowMode) +
                     int(o.autoFallback) + int(o.saver);
  // A window id, --root and --window count as one choice: "--root --window-id 0x600008" gives 1
  // and passes, "--headless --auto" gives 2 and is refused.
  if (chosen > 1) {
    r.error = o.saver ? _("option --saver excludes --headless, --configure, --auto and --root/--window/--window-id")
                      : _("options --headless, --configure, --auto and --root/--window/--window-id exclude each other");
    return r;
  }
  // The order settles what wins: a window id from the command line goes before
  // $XSCREENSAVER_WINDOW, and the variable before --root. When no branch applies, as for --auto or
  // --window, frontEnd keeps its initial value.
  if (o.headless) o.frontEnd = FrontEnd::Headless;
  // Asked for by name: $XSCREENSAVER_WINDOW (left over in an environment) does not count.
  else if (o.saver) o.frontEnd = FrontEnd::Saver;
  else if (o.configure) o.frontEnd = FrontEnd::Configure;
  else if (o.windowId != 0) o.frontEnd = FrontEnd::Foreign;
  else if (xscreensaverWindow && *xscreensaverWindow && !o.autoFallback && !o.windowMode) {
    // XScreenSaver hands its window over in the environment.
    auto id = parseWindowId(xscreensaverWindow);
    // A malformed variable ends the run with an error instead of falling back to a window of our
    // own.
    if (!id) {
      r.error = glimvex::format(_("$XSCREENSAVER_WINDOW expects a window id like 0x600008, not '%s'"),
                                xscreensaverWindow);
      return r;
    }
    o.windowId = *id;
    o.frontEnd = FrontEnd::Foreign;
  } else if (o.root) o.frontEnd = FrontEnd::Root;

  // Has to follow the choice above, because the variable alone can make the front end Foreign.
  if (o.backend == "wayland" && (o.frontEnd == FrontEnd::Foreign || o.frontEnd == FrontEnd::Root)) {
    r.error = "option --backend wayland cannot draw into XScreenSaver's window (--root, --window-id): that is X11";
    return r;
  }
  // --auto is not caught here, since frontEnd is not Headless yet; it may come without an output.
  if (o.frontEnd == FrontEnd::Headless && !headlessOutput(o)) {
    r.error = _("option --headless needs --output, --record, --dump-swarm or --publish-camera");
    return r;
  }
  // --auto may carry these outputs because it can still turn into a headless run.
  if (o.frontEnd != FrontEnd::Headless && !o.autoFallback && headlessOnly(o)) {
    r.error = _("options --output, --record and --dump-swarm need --headless");
    return r;
  }
  return r;
}

}  // namespace glimvex::host
