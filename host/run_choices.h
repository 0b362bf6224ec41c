// This run's --detail and --sprite in the settings window: the window shows
// what is in force, and says so when that differs from what is stored.
#pragma once

#include <optional>
#include <string>

class GlimvexView;

namespace glimvex::host {

// When the view was made with this run's choices (ModuleConfig detail or
// sprite, which the sheet's slider and shape show), keeps the sheet's
// "runNote" up to date each time the sheet shows: visible when the shown
// values differ from the stored ones.
void showRunChoicesInSheet(GlimvexView& view);

// The note for shown and stored values; empty when they agree.
std::string runChoicesNote(int shownLevel, int shownSprite, int storedLevel, int storedSprite);

}  // namespace glimvex::host
