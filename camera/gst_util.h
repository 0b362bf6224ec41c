// Small owners for GLib and GStreamer objects, so that no error path leaks one.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace glimvex::gst {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
struct SampleUnref {
  void operator()(GstSample* s) const {
    if (s) gst_sample_unref(s);
  }
};
struct MessageUnref {
  void operator()(GstMessage* m) const {
    if (m) gst_message_unref(m);
  }
};
struct CapsUnref {
  void operator()(GstCaps* c) const {
    if (c) gst_caps_unref(c);
  }
};
struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Element = Object<GstElement>;
using Bus = Object<GstBus>;
using Pad = Object<GstPad>;
using Sample = std::unique_ptr<GstSample, SampleUnref>;
using Message = std::unique_ptr<GstMessage, MessageUnref>;
using Caps = std::unique_ptr<GstCaps, CapsUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using String = std::unique_ptr<gchar, GFree>;

// Initialises GStreamer once per process; false when the library cannot start.
bool ensureInitialised();

}  // namespace glimvex::gst
