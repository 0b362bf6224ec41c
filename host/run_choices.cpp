#include "host/run_choices.h"

#include <gtk/gtk.h>

#include "module/GlimvexView.h"
#include "module/choices.h"
#include "platform/gtk/sheet.h"
#include "platform/core/i18n.h"

namespace glimvex::host {
namespace {

std::string level(int l) {
  const int bugs = bugsAtDetailLevel(l);
  if (bugs == 0) return "level " + std::to_string(l);
  return glimvex::format(_("%d bugs"), bugs);
}

// An index outside 0 to kSpriteCount - 1 gets the label of entry 0 rather than reading beyond the
// table.
std::string shape(int s) { return kSprites[s >= 0 && s < kSpriteCount ? s : 0].label; }

void on_sheet_show(GtkWidget* sheet, gpointer data) {
  auto* view = static_cast<GlimvexView*>(data);
  GtkWidget* note = findSheetWidget(GTK_WINDOW(sheet), "runNote");
  if (!note || !GTK_IS_LABEL(note)) return;
  const Choices shown = view->shownChoices();
  const Choices stored = GlimvexView::storedChoices();
  const std::string text = runChoicesNote(shown.level, shown.sprite, stored.level, stored.sprite);
  gtk_label_set_text(GTK_LABEL(note), text.c_str());
  gtk_widget_set_visible(note, !text.empty());
}

}  // namespace

std::string runChoicesNote(int shownLevel, int shownSprite, int storedLevel, int storedSprite) {
  if (shownLevel == storedLevel && shownSprite == storedSprite) return "";
  // TRANSLATORS: the shapes are the command line's names: bug, circle, square.
  return glimvex::format(_("Shown is this run's choice from its command line: %s, %s shape. Stored: %s, %s shape. "
                           "OK stores what is shown; Cancel keeps the stored settings."),
                         level(shownLevel).c_str(), shape(shownSprite).c_str(), level(storedLevel).c_str(),
                         shape(storedSprite).c_str());
}

void showRunChoicesInSheet(GlimvexView& view) {
  GtkWindow* sheet = view.configureSheet();
  // The module has set the slider and the shape to this run's choices.
  if (!sheet || (!view.config().detail && !view.config().sprite)) return;
  // The view owns the sheet, so the sheet never outlives the pointer.
  g_signal_connect(sheet, "show", G_CALLBACK(on_sheet_show), &view);
  // A sheet already on screen has had its show signal, so the note is filled in by hand.
  if (gtk_widget_get_visible(GTK_WIDGET(sheet))) on_sheet_show(GTK_WIDGET(sheet), &view);
}

}  // namespace glimvex::host
