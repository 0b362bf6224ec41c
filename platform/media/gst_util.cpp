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
    // ORC compiles GStreamer's pixel loops into a file it creates in
    // $XDG_RUNTIME_DIR (else $HOME, $TMPDIR, /tmp), sized with ftruncate and
    // never reserved, and writes its code through a shared mapping of it: in
    // a full folder the first write is a SIGBUS, and nothing of ours can
    // catch it. Its own C versions of the same loops need no such file; they
    // cost about half a millisecond more per 640 x 480 frame. Set before the
    // first loop is made; a value the user set is kept.
    g_setenv("ORC_CODE", "backup", FALSE);
    GError* raw = nullptr;
    ok = gst_init_check(nullptr, nullptr, &raw);
    Error err(raw);
    // Cameras are listed without PipeWire's device provider: its stop (0.3.65)
    // frees memory twice, racing its own protocol thread, and aborted the
    // program at its end whenever a PipeWire daemon ran. The V4L2 provider
    // still lists the cameras.
    if (ok) {
      if (GstPluginFeature* pw = gst_registry_lookup_feature(gst_registry_get(), "pipewiredeviceprovider")) {
        gst_plugin_feature_set_rank(pw, GST_RANK_NONE);
        gst_object_unref(pw);
      }
    }
  });
  return ok;
}

}  // namespace glimvex::gst
