// resources/glimvex.xml as xscreensaver-settings reads it: XScreenSaver's
// element vocabulary, well-formed, every argument it can pass accepted by our
// command line, and no level or shape passed unless the user chose one.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "simulation/BugWorld.h"

namespace {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string parent;
};

// Filled by the GMarkup callbacks. Elements are in document order, which optionsOf() relies on,
// and stack holds the names of the elements still open, outermost first.
struct Parsed {
  std::vector<Element> elements;
  std::string description;
  std::vector<std::string> stack;
};

void onStart(GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values, gpointer data,
             GError**) {
  auto* p = static_cast<Parsed*>(data);
  // The parent is read before this element is pushed, otherwise each element would be its own
  // parent. The root gets an empty one.
  Element e{name, {}, p->stack.empty() ? "" : p->stack.back()};
  // GMarkup passes names and values as parallel arrays, the names ended by a null pointer.
  for (int i = 0; names[i]; ++i) e.attributes[names[i]] = values[i];
  p->elements.push_back(e);
  p->stack.push_back(name);
}

// GMarkup itself rejects a closing tag that does not match, so there is always a name to pop here.
void onEnd(GMarkupParseContext*, const gchar*, gpointer data, GError**) { static_cast<Parsed*>(data)->stack.pop_back(); }

void onText(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
  auto* p = static_cast<Parsed*>(data);
  // The text is not null-terminated, hence the length. It is appended because an element's text
  // may arrive in several pieces.
  if (!p->stack.empty() && p->stack.back() == "_description") p->description.append(text, length);
}

Parsed parseXml(const std::string& path, std::string* error) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  Parsed parsed;
  GMarkupParser parser = {onStart, onEnd, onText, nullptr, nullptr};
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &parsed, nullptr);
  GError* err = nullptr;
  // The order matters. An empty text stops here with err still null, which gives the "empty file"
  // message. The end call runs only after a successful parse and reports elements left open, as in
  // a file cut short.
  if (text.empty() || !g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), &err) ||
      !g_markup_parse_context_end_parse(context, &err)) {
    *error = err ? err->message : "empty file";
  }
  if (err) g_error_free(err);
  g_markup_parse_context_free(context);
  return parsed;
}

// The words of an argument string, as XScreenSaver splits them.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Splits at any run of whitespace and knows no quoting: "--sprite bug" becomes two words.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class XScreenSaverXml : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    xml = parseXml(std::string(GLIMVEX_TEST_SOURCE_DIR) + "/resources/glimvex.xml", &error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(xml.elements.empty());
  }
  std::vector<const Element*> all(const std::string& name) const {
    // The pointers lead into xml.elements, which stays unchanged after SetUp(), so they are good
    // for the whole test.
    std::vector<const Element*> out;
    for (const Element& e : xml.elements)
      if (e.name == name) out.push_back(&e);
    return out;
  }
  const Element* byId(const std::string& name, const std::string& id) const {
    for (const Element* e : all(name))
      if (e->attributes.count("id") && e->attributes.at("id") == id) return e;
    return nullptr;
  }
  // The options of the select `id`, in order.
  std::vector<const Element*> optionsOf(const std::string& id) const {
    std::vector<const Element*> out;
    bool inside = false;
    for (const Element& e : xml.elements) {
      // The elements are a flat list, so a select's options are those that follow it directly. A
      // matching select switches collecting on; the next select, or any other element that is not
      // an option, switches it off. With id "detail", the options after the select "sprite" are
      // therefore left out.
      if (e.name == "select") inside = e.attributes.count("id") && e.attributes.at("id") == id;
      else if (inside && e.name == "option") out.push_back(&e);
      else if (e.name != "option") inside = false;
    }
    return out;
  }
  // The command line XScreenSaver would run with `extra` chosen.
  glimvex::host::ParseResult run(const std::string& extra) const {
    // The words of the command element come first and the chosen ones after them. The call to at()
    // throws if the file has no command or the command has no arg.
    std::vector<std::string> args = words(all("command").at(0)->attributes.at("arg"));
    for (const std::string& w : words(extra)) args.push_back(w);
    return glimvex::host::parseCommandLine(args, "0x600008");
  }

  Parsed xml;
};

TEST_F(XScreenSaverXml, UsesXScreenSaversVocabularyAndNamesTheHack) {
  const std::set<std::string> known = {"screensaver", "command", "fullcommand", "number", "boolean", "select",
                                       "option", "string", "file", "hgroup", "vgroup", "video", "_description",
                                       "xscreensaver-text", "xscreensaver-image", "xscreensaver-updater"};
  for (const Element& e : xml.elements) EXPECT_TRUE(known.count(e.name)) << e.name;
  // The root is the first element opened, so it is the first in the list.
  const Element& root = xml.elements.front();
  EXPECT_EQ(root.name, "screensaver");
  EXPECT_EQ(root.attributes.at("name"), "glimvex");  // the program's name, which XScreenSaver runs
  EXPECT_EQ(root.attributes.at("_label"), "Glimvex");
  EXPECT_EQ(root.attributes.at("gl"), "yes");
  ASSERT_EQ(all("command").size(), 1u);
  EXPECT_EQ(all("_description").size(), 1u);
  for (const Element* o : all("option")) EXPECT_EQ(o->parent, "select");
}

TEST_F(XScreenSaverXml, TheDescriptionEndsWithWhoWroteItAndWhen) {
  std::string d = xml.description;
  while (!d.empty() && g_ascii_isspace(d.back())) d.pop_back();
  // If there is no line break, rfind() returns npos, and adding 1 wraps to 0, so a description of
  // one line is taken whole.
  const std::string last = d.substr(d.rfind('\n') + 1);
  EXPECT_EQ(last, "Written by The Glimvex developers; 2026.");
}

TEST_F(XScreenSaverXml, TheDelayIsTheFrameIntervalInMicroseconds) {
  const Element* delay = byId("number", "delay");
  ASSERT_NE(delay, nullptr);
  EXPECT_EQ(delay->attributes.at("arg"), "--delay %");
  EXPECT_EQ(delay->attributes.at("default"), "25000");  // the module's 0.025 s
  EXPECT_EQ(delay->attributes.at("convert"), "invert");  // the slider reads as a frame rate
  for (const char* key : {"low", "high", "default"}) {
    std::string arg = delay->attributes.at("arg");
    // Puts the value where the percent sign stands, so the default gives "--delay 25000". Both
    // ends of the slider have to be accepted too, not just the default.
    arg.replace(arg.find('%'), 1, delay->attributes.at(key));
    auto r = run(arg);
    EXPECT_EQ(r.error, "") << arg;
  }
  // 25000 microseconds divided by a million is 0.025 seconds.
  EXPECT_DOUBLE_EQ(glimvex::host::frameInterval(run("--delay 25000").options.delay, 0), 0.025);
}

TEST_F(XScreenSaverXml, LevelAndShapeDefaultToTheStoredSettings) {
  const std::vector<const Element*> levels = optionsOf("detail");
  // One option without an argument, then one for each level from 0 to 4.
  ASSERT_EQ(levels.size(), 6u);
  // XScreenSaver's default of a select is its option without an argument.
  EXPECT_EQ(levels[0]->attributes.at("_label"), "Use the level from the Glimvex settings");
  EXPECT_FALSE(levels[0]->attributes.count("arg-set"));
  // An empty optional differs from level 0: it says that nothing was chosen on the command line.
  EXPECT_FALSE(run("").options.detail.has_value());
  for (int level = 0; level <= 4; ++level) {
    // Index 0 is the option without an argument, so level 0 is at index 1 and level 4 at index 5.
    const Element* o = levels[static_cast<size_t>(level) + 1];
    ASSERT_TRUE(o->attributes.count("arg-set"));
    auto r = run(o->attributes.at("arg-set"));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.detail, level);
    // A fresh table for each level, so no value from the previous preset can remain.
    glimvex::ParameterTable table;
    BugPreset(table).applyPreset(level);
    // The label has to start with the number the preset really sets, so changing a preset means
    // changing the menu too. The word after the number matters: a count of 40 would not match a
    // label starting with "400 bugs".
    EXPECT_EQ(o->attributes.at("_label").rfind(std::to_string(table.NUM_BUG_NOW) + " bugs", 0), 0u)
        << o->attributes.at("_label");
  }

  const std::vector<const Element*> shapes = optionsOf("sprite");
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_FALSE(shapes[0]->attributes.count("arg-set"));
  for (int slot = 0; slot <= 2; ++slot) {
    auto r = run(shapes[static_cast<size_t>(slot) + 1]->attributes.at("arg-set"));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.sprite, slot);
  }
}

// The shapes carry one name each wherever a user meets them: the command line,
// XScreenSaver's menu and the settings window.
TEST_F(XScreenSaverXml, EachShapeHasOneNameInTheMenuTheSettingsWindowAndTheCommandLine) {
  // The position in this array is the slot number, so the order counts. The name hides the
  // function words() within this test.
  const char* const words[] = {"bug", "circle", "square"};
  const std::vector<const Element*> shapes = optionsOf("sprite");
  ASSERT_EQ(shapes.size(), 4u);
  std::ifstream in(std::string(GLIMVEX_TEST_SOURCE_DIR) + "/resources/GlimvexConfigSheet.ui");
  std::stringstream ui;
  ui << in.rdbuf();
  const std::string sheet = ui.str();
  EXPECT_NE(glimvex::host::usageText().find("--sprite bug|circle|square"), std::string::npos);
  for (int slot = 0; slot <= 2; ++slot) {
    const std::string word = words[slot];
    std::string label = word;
    // "bug" becomes "Bug". The GLib function handles ASCII only and does not depend on the locale.
    label[0] = static_cast<char>(g_ascii_toupper(label[0]));
    const Element* o = shapes[static_cast<size_t>(slot) + 1];
    EXPECT_EQ(o->attributes.at("_label"), label);
    EXPECT_EQ(o->attributes.at("arg-set"), "--sprite " + word);
    EXPECT_EQ(glimvex::host::spriteSlotForName(word), slot);
    std::smatch cell;
    // Expects the id to be the last attribute of the cell's tag and the label its first property,
    // with only whitespace between them. The group captures the label's text up to the next tag.
    // Reordering these in the interface file breaks the match even if the label is right.
    const std::regex labelOf("id=\"spriteCell" + std::to_string(slot) + "\">\\s*<property name=\"label\"[^>]*>([^<]*)<");
    // Fatal, because cell[1] holds a label only after a match.
    ASSERT_TRUE(std::regex_search(sheet, cell, labelOf)) << slot;
    EXPECT_EQ(cell[1].str(), label);
  }
}

TEST_F(XScreenSaverXml, EveryArgumentItCanPassIsAccepted) {
  for (const Element& e : xml.elements) {
    for (const char* key : {"arg", "arg-set", "arg-unset"}) {
      if (!e.attributes.count(key)) continue;
      std::string arg = e.attributes.at(key);
      // An argument with a percent sign needs a default in the same element, or at() throws.
      // "--delay %" is tried as "--delay 25000".
      if (size_t pct = arg.find('%'); pct != std::string::npos) arg.replace(pct, 1, e.attributes.at("default"));
      // run() already starts with the command's own words, so for that element nothing is added;
      // otherwise they would be passed twice.
      auto r = run(e.name == "command" ? "" : arg);
      EXPECT_EQ(r.error, "") << arg;
      // No choice in the menu may switch the program to another front end.
      EXPECT_EQ(r.options.frontEnd, glimvex::host::FrontEnd::Foreign) << arg;
    }
  }
}

}  // namespace
