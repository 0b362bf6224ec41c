// The two settings and the configure sheet, with the real interface file on
// a private X server, a paced test-pattern camera and an offscreen surface.
#include <GL/gl.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "module/GlimvexView.h"
#include "module/identity.h"
#include "module_fixture.h"
#include "platform/core/defaults.h"
#include "platform/core/resources.h"
#include "platform/gtk/sheet.h"
#include "simulation/ParameterTable.h"

namespace glimvex::test {
namespace {

// Compared with what the module logs, so the spelling has to stay the same as in its message.
constexpr const char* kWrongLevel = "Wrong Level of Deatil! Who is messing with my NIBs?";
constexpr const char* kNoSettings = "No settings found. Using preset config:2";

// Adds to the module fixture a record of ended sheets and helpers that work the sheet through its
// real GTK widgets.
class Settings : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    setEndSheetHook([this](GtkWindow* sheet) { ended_.push_back(sheet); });
  }
  void TearDown() override {
    // The hook captures this and writes to ended_, so it is cleared while the fixture still
    // exists.
    setEndSheetHook({});
    ModuleTest::TearDown();
  }
  // Goes through the button's clicked signal, so the sheet's own handler does the storing and
  // applying. Returns void because the ASSERT macros need that.
  void pressOk(GlimvexView& saver) {
    GtkWindow* sheet = saver.configureSheet();
    ASSERT_NE(sheet, nullptr);
    // The OK button as GtkBuilder made it: find it in the sheet's tree.
    GtkWidget* ok = findButton(GTK_WIDGET(sheet), "OK");
    ASSERT_NE(ok, nullptr);
    gtk_button_clicked(GTK_BUTTON(ok));
  }
  // Depth-first search that returns the first match, or null. Toggle buttons, and so radio and
  // check buttons, are passed over. The label is compared raw, with any mnemonic underscore:
  // "_Cancel", not "Cancel".
  static GtkWidget* findButton(GtkWidget* w, const char* label) {
    if (GTK_IS_BUTTON(w) && !GTK_IS_TOGGLE_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
        std::string(gtk_button_get_label(GTK_BUTTON(w))) == label)
      return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* found = nullptr;
    for (GList* l = children; l && !found; l = l->next) found = findButton(GTK_WIDGET(l->data), label);
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    g_list_free(children);
    return found;
  }
  // Opens the module's settings apart from the view, so a test checks what was stored and not what
  // the view remembers.
  std::unique_ptr<SettingsStore> stored() {
    return SettingsStore::defaultsForModuleWithName(kModuleIdentifier);
  }
  // The GL texture names, indexed by textureType. The view must have a controller, and the
  // reference is only good while the texture names it refers to exist.
  const std::array<GLuint, 20>& names(GlimvexView& saver) {
    return *glimvex::insides::controller(saver)->textureManager()->multiTexNames;
  }

  // Sheets in the order they ended. Tests compare the whole vector, so a sheet that ended twice
  // would fail them.
  std::vector<GtkWindow*> ended_;
};

TEST_F(Settings, EmptyDefaultsUsePresetTwoAndTheFirstSprite) {
  auto saver = create();
  EXPECT_EQ(log_->indexOf("Failed to load configure sheet."), -1);
  EXPECT_EQ(beeps_, 0);
  EXPECT_TRUE(saver->hasConfigureSheet());
  ASSERT_NE(saver->configureSheet(), nullptr);
  EXPECT_EQ(log_->indexOf("initing GlimvexView..."), 0);
  // Greater than 0 says two things: the line was logged, and it came after the first one.
  EXPECT_GT(log_->indexOf(kNoSettings), 0);
  // 13000 bugs of size 0.75 are preset 2, the same level the slider shows below.
  EXPECT_EQ(table().NUM_BUG_NOW, 13000);
  EXPECT_FLOAT_EQ(table().BUG_SIZE, 0.75f);
  EXPECT_EQ(table().textureType, 0);
  EXPECT_EQ(glimvex::insides::slider(*saver).intValue(), 2);
  EXPECT_EQ(glimvex::insides::matrix(*saver).selectedRow(), 0);
  saver->startAnimation();
  // Checked after startAnimation and against the name at index 0, so the sprite in the table and
  // the one in GL must agree.
  EXPECT_EQ(boundTexture(), names(*saver)[0]);
  saver->stopAnimation();
  // Reading never writes.
  EXPECT_FALSE(fileExists(home_->moduleFile()));
}

TEST_F(Settings, SheetShowsTheSpritePictures) {
  auto saver = create();
  // An ASSERT, because the loop below asks for the cells of rows 0 to 2.
  ASSERT_EQ(glimvex::insides::matrix(*saver).numberOfRows(), 3);
  for (int row = 0; row < 3; ++row) {
    GtkWidget* image = gtk_button_get_image(GTK_BUTTON(glimvex::insides::matrix(*saver).cellAtRow(row)));
    ASSERT_TRUE(GTK_IS_IMAGE(image)) << row;
    // gtk_image_get_pixbuf needs an image that holds a pixbuf, so the storage type is settled
    // first.
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_PIXBUF) << row;
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(image))), 40);
  }
}

TEST_F(Settings, ConfirmingTheSheetStoresAppliesAndBindsAndTheNextCreationRestores) {
  {
    auto saver = create();
    saver->startAnimation();
    // Enough frames for first to have dropped to 0, so that the 1 seen after OK must come from
    // confirming.
    for (int i = 0; i < 20; ++i) tick(*saver);
    ASSERT_EQ(table().first, 0);
    // Moving the controls is only half of it; the table and the store are checked after OK is
    // pressed.
    glimvex::insides::slider(*saver).setIntValue(3);
    glimvex::insides::matrix(*saver).selectCellAtRow(1, 0);
    pressOk(*saver);
    EXPECT_EQ(ended_, std::vector<GtkWindow*>{saver->configureSheet()});
    auto d = stored();
    EXPECT_EQ(d->integerForKey("config"), 3);
    EXPECT_EQ(d->integerForKey("textureType"), 1);
    EXPECT_EQ(table().NUM_BUG_NOW, 22000);
    EXPECT_FLOAT_EQ(table().BUG_SIZE, 0.55f);
    EXPECT_EQ(table().textureType, 1);
    // The animation is still running: the new sprite is bound by the confirmation itself, without
    // a restart or a tick.
    EXPECT_EQ(boundTexture(), names(*saver)[1]);
    EXPECT_EQ(table().first, 1);
    tick(*saver);  // the quad is rebuilt for the new size, the delay starts again
    EXPECT_EQ(table().first, 0);
    EXPECT_EQ(table().initialDelay, 14);
    saver->stopAnimation();
  }
  // The first creation logged kNoSettings, so a new capture is needed for its absence to say
  // something about the second. The first view is gone by now, and the values below can only come
  // from the store.
  log_ = std::make_unique<LogCapture>();
  auto again = create();
  EXPECT_EQ(log_->indexOf(kNoSettings), -1);
  EXPECT_EQ(table().NUM_BUG_NOW, 22000);
  EXPECT_EQ(table().textureType, 1);
  EXPECT_EQ(glimvex::insides::slider(*again).intValue(), 3);
  EXPECT_EQ(glimvex::insides::matrix(*again).selectedRow(), 1);
  again->startAnimation();
  EXPECT_EQ(boundTexture(), names(*again)[1]);
  again->stopAnimation();
}

// This run's detail and sprite (ModuleConfig) apply where the stored ones
// do, before the world exists: its bugs are made with the run's level's
// size, and nothing is stored.
TEST_F(Settings, ThisRunsChoicesApplyBeforeTheWorldIsMade) {
  struct Case {
    const char* name;
    const char* storedFile;  // null: nothing stored
    // The choices put into ModuleConfig. An empty one leaves its setting to the stored value, or
    // to the preset when nothing is stored.
    std::optional<int> detail, sprite;
    int bugs;
    float size;
    // The sprite expected in the end, whether given, stored or the default 0.
    int sprite_;
    // How often kNoSettings is expected. A given level with nothing stored logs none, while a
    // given sprite alone still falls back to preset 2 and logs one.
    int noSettingsLines;
  };
  // The two settings are overridden separately. In the second case detail 4 beats the stored 1,
  // giving 40000 bugs of 0.4, while the stored sprite 2 stays because none was given.
  const Case cases[] = {
      {"level_0_nothing_stored", nullptr, 0, std::nullopt, 3000, 1.4f, 0, 0},
      {"level_4_over_stored_1", "[Settings]\nconfig=1\ntextureType=2\n", 4, std::nullopt, 40000, 0.4f, 2, 0},
      {"sprite_only_nothing_stored", nullptr, std::nullopt, 1, 13000, 0.75f, 1, 1},
      {"sprite_over_stored", "[Settings]\nconfig=3\ntextureType=0\n", std::nullopt, 2, 22000, 0.55f, 2, 0},
      {"nothing_given_nothing_stored", nullptr, std::nullopt, std::nullopt, 13000, 0.75f, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file; remove() does not mind if there was none.
    std::filesystem::remove(home_->moduleFile());
    if (c.storedFile) home_->write(home_->moduleFile(), c.storedFile);
    const std::string before = c.storedFile ? c.storedFile : "";
    config_.detail = c.detail;
    config_.sprite = c.sprite;
    // A capture for this case alone, so the count does not add up over the loop.
    LogCapture log;
    auto saver = create();
    EXPECT_EQ(log.count(kNoSettings), c.noSettingsLines);
    EXPECT_EQ(table().NUM_BUG_NOW, c.bugs);
    EXPECT_FLOAT_EQ(table().BUG_SIZE, c.size);
    EXPECT_EQ(table().textureType, c.sprite_);
    EXPECT_EQ(glimvex::insides::matrix(*saver).selectedRow(), c.sprite_);
    ASSERT_NE(glimvex::insides::controller(*saver), nullptr) << saver->cameraError();
    // Each bug's size is its own modification times the level's size, so a modification of 0.5 at
    // level 0 gives 0.7. A world made before the choice was applied would carry another level's
    // factor.
    for (const Bug& b : glimvex::insides::controller(*saver)->world()->bugs())
      ASSERT_EQ(b.size, b.sizeModification * c.size) << "bug " << b.number;
    saver->startAnimation();
    EXPECT_EQ(boundTexture(), names(*saver)[static_cast<size_t>(c.sprite_)]);
    saver->stopAnimation();
    // Not stored: the file is as it was (or still missing).
    if (c.storedFile)
      EXPECT_EQ(home_->read(home_->moduleFile()), before);
    else
      EXPECT_FALSE(fileExists(home_->moduleFile()));
  }
}

// Level 7 lies outside 0 to 4, so no preset is applied. The pair 40000 and 0.75 shows it: level 4
// has the same count but size 0.4, and level 2 the same size but 13000 bugs.
TEST_F(Settings, StoredLevelOutsideTheRangeIsReportedAndKeepsTheBugCount) {
  home_->write(home_->moduleFile(), "[Settings]\nconfig=7\ntextureType=2\n");
  auto saver = create();
  EXPECT_EQ(log_->count(kWrongLevel), 1);
  // A bad level is not a missing one: the fallback to preset 2 must not run.
  EXPECT_EQ(log_->indexOf(kNoSettings), -1);
  EXPECT_EQ(table().NUM_BUG_NOW, 40000);
  EXPECT_FLOAT_EQ(table().BUG_SIZE, 0.75f);
  EXPECT_EQ(glimvex::insides::slider(*saver).intValue(), 4);  // the slider holds its range
  EXPECT_EQ(table().textureType, 2);
  EXPECT_EQ(glimvex::insides::matrix(*saver).selectedRow(), 2);
}

TEST_F(Settings, StoredSpriteOutsideTheTableMeansTheFirstSprite) {
  // 5 is past the three sprites but inside the 20 texture names, 20 is one past the last name, and
  // -1 is below the first.
  for (const char* bad : {"5", "-1", "20"}) {
    SCOPED_TRACE(bad);
    home_->write(home_->moduleFile(), std::string("[Settings]\nconfig=1\ntextureType=") + bad + "\n");
    LogCapture log;
    auto saver = create();
    EXPECT_EQ(table().textureType, 0);
    EXPECT_EQ(glimvex::insides::matrix(*saver).selectedRow(), 0);
    // The level beside the bad sprite still counts: config=1 gives 8000 bugs.
    EXPECT_EQ(table().NUM_BUG_NOW, 8000);
    EXPECT_EQ(log.countPrefix("Stored textureType"), 1);
    saver->startAnimation();
    EXPECT_EQ(boundTexture(), names(*saver)[0]);
    saver->stopAnimation();
  }
}

TEST_F(Settings, BrokenSettingsFileIsIgnoredUntilTheSheetIsConfirmed) {
  // The section header is never closed and the text ends in control bytes. The config=4 line looks
  // usable but must not be picked up, which would give 40000 bugs instead of 13000.
  const std::string garbage = "[Settings\nconfig=4\n\x7f\x01";
  home_->write(home_->moduleFile(), garbage);
  auto saver = create();
  EXPECT_GT(log_->indexOf(kNoSettings), 0);
  EXPECT_EQ(log_->countPrefix("Ignoring settings file"), 1);
  EXPECT_EQ(table().NUM_BUG_NOW, 13000);
  EXPECT_EQ(glimvex::insides::slider(*saver).intValue(), 2);
  // Loading leaves the broken file as it is; only the confirmation below replaces it.
  EXPECT_EQ(home_->read(home_->moduleFile()), garbage);
  glimvex::insides::slider(*saver).setIntValue(0);
  glimvex::insides::matrix(*saver).selectCellAtRow(2, 0);
  pressOk(*saver);
  EXPECT_EQ(stored()->integerForKey("config"), 0);
  EXPECT_EQ(stored()->integerForKey("textureType"), 2);
  // The old contents are kept beside the new file, byte for byte.
  EXPECT_EQ(home_->read(home_->moduleFile() + ".invalid"), garbage);
}

TEST_F(Settings, MissingInterfaceFileRingsTheBellAndRunsOnWithTheStoredSettings) {
  const std::string dir = home_->root() + "/resources";
  std::filesystem::create_directories(dir);
  // Copies the pictures but not the interface file, so the sheet is the only thing that fails to
  // load.
  for (const char* name : {"c0", "circle", "square", "noCam"})
    std::filesystem::copy_file(pathForResource(name, "png"), dir + "/" + name + ".png");
  home_->write(home_->moduleFile(), "[Settings]\nconfig=4\ntextureType=2\n");
  // The environment belongs to the whole process, so the variable is set after the pictures are
  // found and removed as soon as the view is made.
  setenv("GLIMVEX_RESOURCES", dir.c_str(), 1);
  auto saver = create();
  unsetenv("GLIMVEX_RESOURCES");
  EXPECT_EQ(log_->count("Failed to load configure sheet."), 1);
  EXPECT_EQ(log_->levelOf("Failed to load configure sheet."), G_LOG_LEVEL_WARNING);  // a problem: always shown
  EXPECT_EQ(log_->levelOf("initing GlimvexView..."), G_LOG_LEVEL_INFO);
  EXPECT_EQ(beeps_, 1);
  // The view still says it has a sheet although the pointer is null, so a caller has to check what
  // configureSheet() returns.
  EXPECT_TRUE(saver->hasConfigureSheet());
  EXPECT_EQ(saver->configureSheet(), nullptr);
  // Count and size both come from the stored level 4, so the settings are applied without any
  // slider to show them.
  EXPECT_EQ(table().NUM_BUG_NOW, 40000);
  EXPECT_FLOAT_EQ(table().BUG_SIZE, 0.4f);
  EXPECT_EQ(table().textureType, 2);
  EXPECT_LT(log_->indexOf("initing GlimvexView..."), log_->indexOf("Failed to load configure sheet."));
  saver->startAnimation();
  EXPECT_EQ(boundTexture(), names(*saver)[2]);
  tick(*saver);
  saver->stopAnimation();
}

TEST_F(Settings, WithoutACameraConfirmingStoresAndAppliesButBindsNothing) {
  useMissingCamera();
  auto saver = create();
  // Without a camera there is no GL view, yet the sheet and its controls exist and work.
  ASSERT_EQ(glimvex::insides::openGLView(*saver), nullptr);
  glimvex::insides::slider(*saver).setIntValue(4);
  glimvex::insides::matrix(*saver).selectCellAtRow(2, 0);
  pressOk(*saver);
  EXPECT_EQ(stored()->integerForKey("config"), 4);
  EXPECT_EQ(stored()->integerForKey("textureType"), 2);
  EXPECT_EQ(table().NUM_BUG_NOW, 40000);
  EXPECT_EQ(table().textureType, 2);
  // 0 is GL's default binding. The surface is new for each test, so it means that no sprite was
  // bound.
  EXPECT_EQ(boundTexture(), 0u);
}

TEST_F(Settings, ClosingTheSheetWindowEndsItWithoutStoring) {
  auto saver = create();
  GtkWindow* sheet = saver->configureSheet();
  // Showing the window realizes it, which creates the GdkWindow that the event below has to name.
  gtk_widget_show(GTK_WIDGET(sheet));
  glimvex::insides::slider(*saver).setIntValue(0);
  gboolean stop = FALSE;
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops the event's reference to its window, so the event is given one of its
  // own.
  ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(sheet))));
  g_signal_emit_by_name(sheet, "delete-event", ev, &stop);
  gdk_event_free(ev);
  // TRUE tells GTK the close was handled; otherwise its default would destroy the window, which
  // the view goes on using.
  EXPECT_TRUE(stop);
  EXPECT_EQ(ended_, std::vector<GtkWindow*>{sheet});
  EXPECT_FALSE(fileExists(home_->moduleFile()));
  // Still preset 2, although the slider was moved to 0, which stands for 3000 bugs.
  EXPECT_EQ(table().NUM_BUG_NOW, 13000);
}

// Every way out of the sheet but OK: the controls go back to what they
// showed when the sheet opened, nothing is applied, and the stored file is
// not touched, to the byte.
TEST_F(Settings, CancelEscapeAndClosingLeaveEverythingAsItWas) {
  // The comment line, uneven spacing and blank last line would hardly survive a rewrite, so
  // comparing the text shows whether the file was written at all.
  const std::string contents = "# mine\n[Settings]\nconfig = 1\ntextureType=2\n\n";
  struct Way {
    const char* name;
    std::function<void(GtkWindow*)> leave;
  };
  const Way ways[] = {
      {"the Cancel button",
       [](GtkWindow* sheet) {
         // The underscore marks the mnemonic and is part of the label that GTK returns.
         GtkWidget* cancel = findButton(GTK_WIDGET(sheet), "_Cancel");
         ASSERT_NE(cancel, nullptr);
         gtk_button_clicked(GTK_BUTTON(cancel));
       }},
      {"Escape",
       [](GtkWindow* sheet) {
         GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
         ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(sheet))));
         ev->key.keyval = GDK_KEY_Escape;
         // TRUE means that some handler took the key.
         EXPECT_TRUE(gtk_widget_event(GTK_WIDGET(sheet), ev));
         gdk_event_free(ev);
       }},
      {"the close button",
       [](GtkWindow* sheet) {
         GdkEvent* ev = gdk_event_new(GDK_DELETE);
         ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(sheet))));
         EXPECT_TRUE(gtk_widget_event(GTK_WIDGET(sheet), ev));
         gdk_event_free(ev);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Written anew for each way out, because every round ends by confirming the sheet, which
    // stores.
    home_->write(home_->moduleFile(), contents);
    // ended_ lasts for the whole test, and the comparison below expects this round's sheet alone.
    ended_.clear();
    auto saver = create();
    ASSERT_EQ(table().NUM_BUG_NOW, 8000);
    GtkWindow* sheet = saver->configureSheet();
    gtk_widget_show(GTK_WIDGET(sheet));
    // Both controls move away from the stored values, 1 to 4 and 2 to 0, so a control that was not
    // put back would show.
    glimvex::insides::slider(*saver).setIntValue(4);
    glimvex::insides::matrix(*saver).selectCellAtRow(0, 0);
    way.leave(sheet);
    EXPECT_EQ(ended_, std::vector<GtkWindow*>{sheet});
    EXPECT_EQ(home_->read(home_->moduleFile()), contents);
    EXPECT_EQ(table().NUM_BUG_NOW, 8000);
    EXPECT_EQ(table().textureType, 2);
    EXPECT_EQ(glimvex::insides::slider(*saver).intValue(), 1);
    EXPECT_EQ(glimvex::insides::matrix(*saver).selectedRow(), 2);
    // Opened again and confirmed: what was stored, not the cancelled change.
    gtk_widget_hide(GTK_WIDGET(sheet));
    // gtk_widget_show does nothing to a visible widget, so the hide before it makes this a real
    // reopening.
    gtk_widget_show(GTK_WIDGET(sheet));
    pressOk(*saver);
    // A change that outlived the cancelling would be stored here as 4 and 0.
    EXPECT_EQ(stored()->integerForKey("config"), 1);
    EXPECT_EQ(stored()->integerForKey("textureType"), 2);
  }
}

// The slider's marks are the detail presets' bug counts.
TEST_F(Settings, TheSliderMarksShowTheBugCountsOfTheFiveLevels) {
  const std::string ui = home_->read(pathForResource("GlimvexConfigSheet", "ui"));
  for (int level = 0; level <= 4; ++level) {
    // A new table for each level, so nothing is carried over from the preset before.
    ParameterTable t;
    BugPreset(t).applyPreset(level);
    // The count is held in step in three places: bugsAtDetailLevel, the preset and the interface
    // file. Level 2 must give 13000 in each.
    EXPECT_EQ(bugsAtDetailLevel(level), t.NUM_BUG_NOW);
    // Searched for as plain text, so attribute order, quotes and spacing in the interface file
    // matter, and the number has no thousands separator.
    const std::string mark = "<mark value=\"" + std::to_string(level) + "\" position=\"bottom\">" +
                             std::to_string(t.NUM_BUG_NOW) + "</mark>";
    EXPECT_NE(ui.find(mark), std::string::npos) << mark;
  }
}

}  // namespace
}  // namespace glimvex::test
