#include "host/run_choices.h"

#include <gtk/gtk.h>

#include "module/GlimvexView.h"
#include "module/identity.h"
#include "platform/defaults.h"
#include "platform/sheet.h"

namespace glimvex::host {
namespace {

constexpr const char* kShapeNames[] = {"bug", "circle", "square"};

std::string level(int l) {
  if (l < 0 || l > 4) return "level " + std::to_string(l);
  return std::to_string(kBugsAtLevel[l]) + " bugs";
}

std::string shape(int s) { return s >= 0 && s <= 2 ? kShapeNames[s] : "bug"; }

// What loadSettings makes of the stored file: level 2 and the bug shape
// when nothing is stored.
void storedChoices(int* storedLevel, int* storedSprite) {
  auto defaults = SettingsStore::defaultsForModuleWithName(kModuleIdentifier);
  if (defaults->stringForKey(kConfigKey)) {
    *storedLevel = defaults->integerForKey(kConfigKey);
    const int t = defaults->integerForKey(kTextureTypeKey);
    *storedSprite = t >= 0 && t <= 2 ? t : 0;
  } else {
    *storedLevel = 2;
    *storedSprite = 0;
  }
}

void on_sheet_show(GtkWidget* sheet, gpointer data) {
  auto* view = static_cast<GlimvexView*>(data);
  GtkWidget* note = findSheetWidget(GTK_WINDOW(sheet), "runNote");
  if (!note || !GTK_IS_LABEL(note)) return;
  int storedLevel = 2, storedSprite = 0;
  storedChoices(&storedLevel, &storedSprite);
  const std::string text =
      runChoicesNote(view->slider().intValue(), view->matrix().selectedRow(), storedLevel, storedSprite);
  gtk_label_set_text(GTK_LABEL(note), text.c_str());
  gtk_widget_set_visible(note, !text.empty());
}

}  // namespace

std::string runChoicesNote(int shownLevel, int shownSprite, int storedLevel, int storedSprite) {
  if (shownLevel == storedLevel && shownSprite == storedSprite) return "";
  return "Shown is this run's choice from its command line: " + level(shownLevel) + ", " + shape(shownSprite) +
         " shape. Stored: " + level(storedLevel) + ", " + shape(storedSprite) +
         " shape. OK stores what is shown; Cancel keeps the stored settings.";
}

void showRunChoicesInSheet(GlimvexView& view) {
  GtkWindow* sheet = view.configureSheet();
  // The module has set the slider and the shape to this run's choices.
  if (!sheet || (!view.config().detail && !view.config().sprite)) return;
  // The view owns the sheet, so the sheet never outlives the pointer.
  g_signal_connect(sheet, "show", G_CALLBACK(on_sheet_show), &view);
  if (gtk_widget_get_visible(GTK_WIDGET(sheet))) on_sheet_show(GTK_WIDGET(sheet), &view);
}

}  // namespace glimvex::host
