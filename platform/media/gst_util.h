// GStreamer's start-up, once per process, and owners for its objects
// (GstObject references drop with gst_object_unref, mini objects with
// gst_mini_object_unref).
#pragma once

#include <gst/gst.h>

#include "platform/core/glib_util.h"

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

// Initialises GStreamer once per process; false when the library cannot start.
bool ensureInitialised();

}  // namespace glimvex::gst
