// The configure sheet's interface file, loaded with GtkBuilder on a private
// X server, and the link fields in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <gtk/gtk.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "module/GlimvexLinkField.h"
#include "module/identity.h"
#include "platform/core/resources.h"
#include "platform/gtk/sheet.h"
#include "platform/core/workspace.h"
#include "support.h"
#include "temp_dir.h"

namespace glimvex {
namespace {

// GTK's start-up normally adopts the locale named in the environment, so LC_ALL is set to
// something other than "C" first. A change made by ensureGtk() would then show in the check.
TEST(Gtk, OpeningTheSheetLeavesTheProcessLocaleAlone) {
  setenv("LC_ALL", "C.UTF-8", 1);
  ASSERT_TRUE(ensureGtk());
  // A null locale only asks for the current one and changes nothing. "C" is what every C program
  // starts with.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
  unsetenv("LC_ALL");
}

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the tests can use sheet_ without
    // checking it again. TearDown() still runs.
    ASSERT_TRUE(ensureGtk()) << "these tests run under Xvfb";
    // GtkBuilder finds classes by type name, so the link field's type has to be registered before
    // a file that uses it is loaded.
    registerLinkField();
    handlers_["okClick"] = [this](GObject* sender) { okSenders_.push_back(sender); };
    sheet_ = InterfaceFile::loadNamed("GlimvexConfigSheet", handlers_, &error_);
    ASSERT_NE(sheet_, nullptr) << error_;
    // Records each address and reports success, so a test can compare opened_ with what it expects
    // and no browser starts.
    setURLOpener([this](const std::string& u) {
      opened_.push_back(u);
      return true;
    });
  }
  // Both hooks are set through free functions and outlive the fixture. They capture this object or
  // a test's locals, so they are cleared before the next test.
  void TearDown() override {
    setURLOpener({});
    setEndSheetHook({});
  }
  GlimvexLinkField* link(const char* id) { return GLIMVEX_LINK_FIELD(sheet_->object(id)); }

  InterfaceFile::Handlers handlers_;
  std::vector<GObject*> okSenders_;
  std::vector<std::string> opened_;
  std::string error_;
  // Declared last and therefore destroyed first, while handlers_ and the vector its callback
  // writes to still exist.
  std::unique_ptr<InterfaceFile> sheet_;
};

TEST_F(SheetTest, HasTheWindowAndTheTwoControlsWithTheirRanges) {
  EXPECT_NE(sheet_->window("configSheet"), nullptr);
  glimvex::Slider slider(GTK_RANGE(sheet_->widget("detailSlider")));
  ASSERT_TRUE(slider);
  GtkAdjustment* adj = gtk_range_get_adjustment(slider.widget());
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_lower(adj), 0);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(adj), 4);
  for (int level = 0; level <= 4; ++level) {
    slider.setIntValue(level);
    EXPECT_EQ(slider.intValue(), level);
  }
  slider.setIntValue(7);  // a slider clamps to its range
  EXPECT_EQ(slider.intValue(), 4);
  slider.setIntValue(-2);
  EXPECT_EQ(slider.intValue(), 0);
  // A drag ends on whole steps.
  gtk_range_set_value(slider.widget(), 2.6);
  // 2.6 has to read as 3, so the value is rounded to the nearest step; cutting off the fraction
  // would give 2.
  EXPECT_EQ(slider.intValue(), 3);

  glimvex::RadioGroup matrix(sheet_->widget("textureMatrix"));
  ASSERT_TRUE(matrix);
  EXPECT_EQ(matrix.numberOfRows(), 3);
  EXPECT_EQ(matrix.selectedRow(), 0);
  // Row 0 is selected at the start, so beginning with 2 makes every step a real change, and the
  // loop ends on row 0 again.
  for (int row : {2, 1, 0}) {
    matrix.selectCellAtRow(row, 0);
    EXPECT_EQ(matrix.selectedRow(), row);
  }
  matrix.selectCellAtRow(1, 1);  // one column only
  matrix.selectCellAtRow(5, 0);  // no such row
  // Row 0 is left from the loop above: a column or row out of range is ignored and does not move
  // the selection to 1 or to the last row.
  EXPECT_EQ(matrix.selectedRow(), 0);
}

TEST_F(SheetTest, OkButtonCallsOkClickWithItself) {
  GtkWidget* ok = sheet_->widget("okButton");
  ASSERT_NE(ok, nullptr);
  // The signal is emitted synchronously, so okSenders_ is filled when this returns and no main
  // loop has to run.
  gtk_button_clicked(GTK_BUTTON(ok));
  ASSERT_EQ(okSenders_.size(), 1u);
  EXPECT_EQ(okSenders_[0], G_OBJECT(ok));
}

TEST_F(SheetTest, EndSheetUsesTheHostsHookElseHides) {
  GtkWindow* w = sheet_->window("configSheet");
  gtk_widget_show(GTK_WIDGET(w));
  endSheet(w);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
  std::vector<GtkWindow*> ended;
  setEndSheetHook([&](GtkWindow* s) { ended.push_back(s); });
  gtk_widget_show(GTK_WIDGET(w));
  // With a hook set, the window is handed to the host and stays visible; hiding it is then the
  // host's business. A null window, below, does not reach the hook.
  endSheet(w);
  EXPECT_EQ(ended, std::vector<GtkWindow*>{w});
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
  endSheet(nullptr);
  EXPECT_EQ(ended.size(), 1u);
}

TEST_F(SheetTest, ClosingTheWindowEndsTheSheetAndKeepsTheWindow) {
  GtkWindow* w = sheet_->window("configSheet");
  endSheetOnClose(w);
  // The window must be shown before the event is built, because a widget has a GdkWindow only once
  // it is realized.
  gtk_widget_show(GTK_WIDGET(w));
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
  // Without it the widget's reference would be released.
  ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
  // Delivers the event straight to the widget, as if the window manager had asked to close it.
  // GTK's default answer is to destroy the window, so the checks below look for the same window,
  // alive but hidden.
  gtk_main_do_event(ev);
  gdk_event_free(ev);
  EXPECT_EQ(sheet_->window("configSheet"), w);
  EXPECT_TRUE(GTK_IS_WINDOW(w));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
}

TEST_F(SheetTest, LinkFieldsOpenTheHomePageForTagZeroAndTheProductPageOtherwise) {
  // An empty configuration directory keeps the user's own settings out, so the built-in addresses
  // apply.
  test::TempConfigHome home;
  GlimvexLinkField* homeLink = link("homePageLink");
  GlimvexLinkField* productLink = link("productPageLink");
  ASSERT_NE(homeLink, nullptr);
  ASSERT_NE(productLink, nullptr);
  EXPECT_EQ(glimvex_link_field_get_tag(homeLink), 0);
  EXPECT_EQ(glimvex_link_field_get_tag(productLink), 1);

  glimvex_link_field_mouse_down(homeLink);
  glimvex_link_field_mouse_down(productLink);
  // Any tag but zero means the product page, negative ones included, so the same address is
  // expected twice in a row.
  glimvex_link_field_set_tag(productLink, -1);
  glimvex_link_field_mouse_down(productLink);
  EXPECT_EQ(opened_, (std::vector<std::string>{kDefaultHomePage, kDefaultProductPage, kDefaultProductPage}));

  // The label's own link activation goes the same way and is not passed on.
  gboolean handled = FALSE;
  g_signal_emit_by_name(homeLink, "activate-link", "ignored", &handled);
  EXPECT_TRUE(handled);
  // The last entry before the signal was the product page, so finding the home page here shows
  // that the emission itself opened it, and not the address "ignored" it carried.
  EXPECT_EQ(opened_.back(), kDefaultHomePage);
}

TEST_F(SheetTest, LinkAddressesAreSettings) {
  test::TempConfigHome home;
  // The sheet was loaded in SetUp(), before this file existed, so the addresses have to be read at
  // the click and not at loading.
  home.write(home.moduleFile(),
             "[Settings]\nhomePage=https://example.org/home\nproductPage=https://example.org/saver/\n");
  glimvex_link_field_mouse_down(link("homePageLink"));
  glimvex_link_field_mouse_down(link("productPageLink"));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.org/home", "https://example.org/saver/"}));

  home.write(home.moduleFile(), "[Settings]\nhomePage=file:///etc/passwd\n");
  test::LogCapture log;
  glimvex_link_field_mouse_down(link("homePageLink"));
  // The file address is refused: the count stays at the two opened above, and one log line tells
  // of it.
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_EQ(log.countPrefix("Not opening"), 1);
}

TEST_F(SheetTest, LinkFieldShowsItsTextAsALink) {
  GtkWidget* w = glimvex_link_field_new("Visit", 0);
  // A new widget has a floating reference. Sinking it makes the test the owner, and the unref at
  // the end lets it go.
  g_object_ref_sink(w);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w)), "Visit");
  EXPECT_NE(std::string(gtk_label_get_label(GTK_LABEL(w))).find("<a href="), std::string::npos);
  // The label holds markup, so "<" and "&" must be escaped on the way in. Unescaped they would be
  // invalid markup and the text would not come back unchanged.
  g_object_set(w, "text", "a < b & c", nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w)), "a < b & c");
  g_object_unref(w);
}

TEST(SheetLoading, MissingOrBrokenFilesFailWithAReason) {
  ASSERT_TRUE(ensureGtk());
  std::string error;
  EXPECT_EQ(InterfaceFile::loadNamed("NoSuchSheet", {}, &error), nullptr);
  EXPECT_NE(error.find("NoSuchSheet.ui not found"), std::string::npos) << error;

  testcommon::TempDir dir("glimvex-sheet");
  const char* broken[] = {
      "<interface><object class=\"GtkWindow\" id=\"w\"><child><object class=\"NoSuchType\" id=\"x\"/>"
      "</child></object></interface>",
      "\x89PNG not an interface file at all",
      "<interface><object class=\"GtkWindow\" id=\"w\"><property name=\"no-such-property\">1</property>"
      "</object></interface>",
  };
  for (const char* contents : broken) {
    const std::string bad = dir.file("broken.ui");
    std::ofstream(bad) << contents;
    // Cleared each time, so that the reason left by the previous file cannot pass for this one's.
    error.clear();
    EXPECT_EQ(InterfaceFile::load(bad, {}, &error), nullptr) << contents;
    EXPECT_FALSE(error.empty()) << contents;
  }
  // A FIFO in its place is refused at once, not waited on.
  const std::string fifo = dir.file("fifo.ui");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Mode 0600
  // lets the owner read it, so the refusal comes from the file's kind and not from its
  // permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(InterfaceFile::load(fifo, {}, &error), nullptr);
  EXPECT_EQ(error, "cannot read " + fifo + ": is a FIFO");
}

}  // namespace
}  // namespace glimvex
