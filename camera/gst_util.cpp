/*
 * Runs GStreamer's start-up once behind a once_flag; later calls, from whatever thread, return the
 * remembered first result.
 */
#include "camera/gst_util.h"

#include <mutex>

namespace glimvex::gst {

bool ensureInitialised() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* raw = nullptr;
    ok = gst_init_check(nullptr, nullptr, &raw);
    Error err(raw);
  });
  return ok;
}

}  // namespace glimvex::gst
