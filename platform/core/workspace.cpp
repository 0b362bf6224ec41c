/*
 * Checks an address before handing it to a replaceable opener, or to GIO when that is empty.
 */
#include "platform/core/workspace.h"

#include <gio/gio.h>

#include "platform/core/log.h"

namespace glimvex {
namespace {

bool launchWithGio(const std::string& uri) {
  GError* err = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
  if (err) g_error_free(err);
  return ok;
}

URLOpener& opener() {
  // Made on first use, so it is ready even for a caller that runs during static initialisation.
  static URLOpener o;
  return o;
}

}  // namespace

void setURLOpener(URLOpener o) { opener() = std::move(o); }

bool isWebAddress(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                  host && *host;
  g_uri_unref(parsed);
  return ok;
}

bool openURL(const std::string& uri) {
  if (!isWebAddress(uri)) {
    logLine("Not opening \"%s\": only http and https addresses are opened", uri.c_str());
    return false;
  }
  return opener() ? opener()(uri) : launchWithGio(uri);
}

}  // namespace glimvex
