// Owners for GLib objects, so that no error path leaks one. Inside a
// function GLib's own g_autoptr / g_autofree serve best; these are for owners
// that are members, returned or moved: std::unique_ptr with the object's own
// free or unref call. The GStreamer owners are in platform/media/gst_util.h,
// the picture's in platform/media/pixbuf_util.h.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace glimvex::glib {

// unique_ptr deleter calling `Free` on a non-null pointer.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

using KeyFile = std::unique_ptr<GKeyFile, Deleter<g_key_file_free>>;
using Error = std::unique_ptr<GError, Deleter<g_error_free>>;
using String = std::unique_ptr<gchar, Deleter<g_free>>;
using Strv = std::unique_ptr<gchar*, Deleter<g_strfreev>>;
using MainLoop = std::unique_ptr<GMainLoop, Deleter<g_main_loop_unref>>;
using DateTime = std::unique_ptr<GDateTime, Deleter<g_date_time_unref>>;
// Any GObject (a GdkPixbuf, a loader): one reference.
template <typename T>
using Object = std::unique_ptr<T, Deleter<g_object_unref>>;

}  // namespace glimvex::glib
