// Owners for GLib, gdk-pixbuf and GStreamer objects, so that no error path
// leaks one. Inside a function GLib's own g_autoptr / g_autofree serve best;
// these are for owners that are members, returned or moved: std::unique_ptr
// with the object's own free or unref call (GstObject references drop with
// gst_object_unref, mini objects with gst_mini_object_unref).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>
#include <glib.h>
#include <gst/gst.h>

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
using Pixbuf = Object<GdkPixbuf>;

}  // namespace glimvex::glib

namespace glimvex::gst {

// Samples, messages and caps are mini objects; their own unref calls are inline.
struct MiniObjectUnref {
  template <typename T>
  void operator()(T* p) const {
    if (p) gst_mini_object_unref(GST_MINI_OBJECT_CAST(p));
  }
};

template <typename T>
using Object = std::unique_ptr<T, glib::Deleter<gst_object_unref>>;
using Element = Object<GstElement>;
using Bus = Object<GstBus>;
using Pad = Object<GstPad>;
using Sample = std::unique_ptr<GstSample, MiniObjectUnref>;
using Message = std::unique_ptr<GstMessage, MiniObjectUnref>;
using Caps = std::unique_ptr<GstCaps, MiniObjectUnref>;
using glib::Error;
using glib::String;

}  // namespace glimvex::gst
