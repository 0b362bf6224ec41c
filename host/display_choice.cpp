/*
 * Picks the display system through a chain of early returns, strongest request first; only the
 * last two, reached when nothing decided earlier, are unforced.
 */
#include "host/display_choice.h"

#include <sstream>

namespace glimvex::host {

DisplayChoice chooseDisplaySystem(const Options& o, const char* gdkBackend, const char* waylandDisplay) {
  if (o.frontEnd == FrontEnd::Foreign || o.frontEnd == FrontEnd::Root) return {DisplaySystem::X11, true};
  if (o.backend == "wayland") return {DisplaySystem::Wayland, true};
  // Tested after the Wayland backend, which therefore wins over a given display name.
  if (o.backend == "x11" || !o.display.empty()) return {DisplaySystem::X11, true};
  if (gdkBackend) {
    // GTK's list, in order of preference ("wayland,x11"); "*" leaves the
    // rest to the default.
    std::stringstream list(gdkBackend);
    std::string entry;
    // Unknown names are skipped: "broadway,x11" gives X11, forced, while "*,x11" stops at the star
    // and stays unforced.
    while (std::getline(list, entry, ',')) {
      if (entry == "wayland") return {DisplaySystem::Wayland, true};
      if (entry == "x11") return {DisplaySystem::X11, true};
      if (entry == "*") break;
    }
  }
  // Set but empty counts as unset.
  if (waylandDisplay && *waylandDisplay) return {DisplaySystem::Wayland, false};
  return {DisplaySystem::X11, false};
}

const char* displaySystemName(DisplaySystem system) { return system == DisplaySystem::Wayland ? "wayland" : "x11"; }

}  // namespace glimvex::host
