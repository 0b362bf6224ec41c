// Opening a web address in the user's browser, the way the desktop does it:
// GIO's default handler for the address's scheme (g_app_info_launch_default_for_uri),
// never a shell. Only http and https addresses are opened: the addresses come
// from a settings file, and any other scheme could start an arbitrary handler.
#pragma once

#include <functional>
#include <string>

namespace glimvex {

// The call that hands a checked address to the desktop. Tests replace it.
using URLOpener = std::function<bool(const std::string& uri)>;
// An empty opener puts GIO's back.
void setURLOpener(URLOpener opener);

// True for an absolute http:// or https:// address with a host.
bool isWebAddress(const std::string& uri);

// Opens `uri` when it is a web address (otherwise logs why not). Returns
// whether the desktop accepted it.
bool openURL(const std::string& uri);

}  // namespace glimvex
