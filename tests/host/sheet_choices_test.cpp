// This run's --detail and --sprite in the settings window, in process on a
// private X server: the window shows them, says that they are this run's,
// and OK stores what it shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/frontends.h"
#include "host/run_choices.h"
#include "host/session.h"
#include "module/GlimvexView.h"
#include "module/view_insides.h"
#include "platform/gl/egl_surface.h"
#include "platform/core/run_loop.h"
#include "platform/gtk/sheet.h"
#include "support.h"

namespace {

using namespace glimvex;
using namespace glimvex::host;

// Each test gets its own config folder, a 64x48 offscreen surface and a run loop. They are members
// of the fixture, so they outlive the sessions, which are locals of the test bodies.
class RunChoices : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensureGtk()) << "these tests run under Xvfb";
    // This must come before any session is opened, so that settings are looked up in the test's
    // folder and not in the user's own.
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    std::string why;
    surface = createOffscreenSurface(64, 48, &why);
    ASSERT_NE(surface, nullptr) << why;
    // The hook only hides the window. Its widgets stay alive, so a test can read them after Cancel
    // or OK and show the same window again.
    setEndSheetHook([](GtkWindow* s) { gtk_widget_hide(GTK_WIDGET(s)); });
  }
  void TearDown() override {
    setEndSheetHook({});
    unsetenv("XDG_CONFIG_HOME");
  }

  std::string settingsFile() const { return dir.file("config/glimvex/org.glimvex.GlimvexSaver.conf"); }
  void store(const std::string& contents) {
    std::filesystem::create_directories(dir.file("config/glimvex"));
    std::ofstream(settingsFile(), std::ios::binary) << contents;
  }

  // An empty optional stands for a run without that option, so the window falls back to the stored
  // value or the default.
  std::unique_ptr<Session> open(std::optional<int> detail, std::optional<int> sprite) {
    SessionSettings s;
    s.camera = kNoCameraSource;
    s.cameraWanted = false;
    s.detail = detail;
    s.sprite = sprite;
    auto session = std::make_unique<Session>(s, *surface, loop);
    session->create(64, 48);
    return session;
  }

  GtkWidget* note(GlimvexView& view) { return findSheetWidget(view.configureSheet(), "runNote"); }
  std::string noteText(GlimvexView& view) { return gtk_label_get_text(GTK_LABEL(note(view))); }
  void show(GlimvexView& view) { gtk_widget_show(GTK_WIDGET(view.configureSheet())); }

  // Delivers the key straight to the widget, without the main loop. The sheet must have been shown
  // before, as it has no GdkWindow until it is realized. gdk_event_free drops a reference to the
  // event's window, hence the g_object_ref.
  void escape(GtkWindow* sheet) {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(sheet))));
    ev->key.keyval = GDK_KEY_Escape;
    gtk_widget_event(GTK_WIDGET(sheet), ev);
    gdk_event_free(ev);
  }
  void ok(GtkWindow* sheet) { gtk_button_clicked(GTK_BUTTON(findSheetWidget(sheet, "okButton"))); }

  hosttest::TempDir dir;
  std::unique_ptr<GLSurface> surface;
  VirtualRunLoop loop;
};

TEST_F(RunChoices, TheWindowShowsThisRunsValuesSaysSoAndOkStoresThem) {
  // Both values differ from the run's 4 and 2. The string is kept because Cancel must leave the
  // file the same byte for byte.
  const std::string stored = "[Settings]\nconfig=1\ntextureType=0\n";
  store(stored);
  auto session = open(4, 2);
  GlimvexView& view = session->view();
  ASSERT_NE(view.configureSheet(), nullptr);
  EXPECT_EQ(glimvex::insides::slider(view).intValue(), 4);
  EXPECT_EQ(glimvex::insides::matrix(view).selectedRow(), 2);
  show(view);
  ASSERT_NE(note(view), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(note(view)));
  EXPECT_NE(noteText(view).find("this run's"), std::string::npos) << noteText(view);
  // Detail 4 reads as 40000 bugs and sprite 2 as the square, while the stored 1 and 0 read as 8000
  // bugs and the bug.
  EXPECT_NE(noteText(view).find("40000 bugs, square shape"), std::string::npos) << noteText(view);
  EXPECT_NE(noteText(view).find("Stored: 8000 bugs, bug shape"), std::string::npos) << noteText(view);

  // Cancel: the run goes on with its values, the file stays as it was.
  escape(view.configureSheet());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(view.configureSheet())));
  EXPECT_EQ(hosttest::readFile(settingsFile()), stored);
  show(view);
  // Still 4 and not the file's 1: showing the window again after Cancel must not load the stored
  // values over the run's.
  EXPECT_EQ(glimvex::insides::slider(view).intValue(), 4);
  EXPECT_TRUE(gtk_widget_get_visible(note(view)));

  // OK stores what is shown; then nothing differs and the note goes.
  ok(view.configureSheet());
  EXPECT_EQ(hosttest::readFile(settingsFile()), "[Settings]\nconfig=4\ntextureType=2\n");
  show(view);
  EXPECT_FALSE(gtk_widget_get_visible(note(view)));
}

TEST_F(RunChoices, WithoutRunValuesOrWithTheStoredOnesThereIsNoNote) {
  store("[Settings]\nconfig=3\ntextureType=1\n");
  struct Case {
    std::optional<int> detail, sprite;
    int level, row;
  };
  // The stored pair is 3 and 1. The cases give no value, both values equal to the stored ones, and
  // one equal value with the other left out.
  for (const Case& c : {Case{std::nullopt, std::nullopt, 3, 1}, Case{3, 1, 3, 1}, Case{3, std::nullopt, 3, 1}}) {
    auto session = open(c.detail, c.sprite);
    GlimvexView& view = session->view();
    show(view);
    EXPECT_EQ(glimvex::insides::slider(view).intValue(), c.level);
    EXPECT_EQ(glimvex::insides::matrix(view).selectedRow(), c.row);
    EXPECT_FALSE(gtk_widget_get_visible(note(view)));
    escape(view.configureSheet());
  }
  // Nothing stored: the defaults (level 2, the bug) count as what is stored.
  std::filesystem::remove(settingsFile());
  // Only the sprite is given, so the detail is 13000 bugs on both sides and the shape alone
  // differs. One difference is enough for the note.
  auto session = open(std::nullopt, 1);
  show(session->view());
  EXPECT_TRUE(gtk_widget_get_visible(note(session->view())));
  EXPECT_NE(noteText(session->view()).find("13000 bugs, circle shape. Stored: 13000 bugs, bug shape"),
            std::string::npos)
      << noteText(session->view());
  escape(session->view().configureSheet());
  // Cancel must not write the defaults out either.
  EXPECT_FALSE(hosttest::fileExists(settingsFile()));
}

}  // namespace
