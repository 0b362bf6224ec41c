#include "platform/media/gst_util.h"

#include <mutex>

namespace glimvex::gst {

bool ensureInitialised() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // v4l2src (1.22) "orphans" its buffer pool at every stop when the driver
    // can free buffers that are still mapped, which videobuf2 reports for every
    // webcam; that path drops the pool without releasing its own reference, so
    // the pool, its duplicated descriptor of the camera, its mappings and the
    // v4l2src element itself stay alive after each stop. Draining the pool
    // instead costs nothing here (we stop the whole pipeline, no buffer is
    // downstream any more) and releases everything. A value the user set is kept.
    // Set once, before GStreamer starts any thread that reads the environment.
    g_setenv("GST_V4L2_FORCE_DRAIN", "1", FALSE);
    GError* raw = nullptr;
    ok = gst_init_check(nullptr, nullptr, &raw);
    Error err(raw);
  });
  return ok;
}

}  // namespace glimvex::gst
