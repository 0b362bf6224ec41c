// Making a pipeline's elements, with the user's message for a missing plug-in.
#pragma once

#include <gst/gst.h>

#include <string>

namespace glimvex {

// A new `factory` element, added to `bin` at once so that the bin owns it on
// every path; null (and *error, when given) when its plug-in is missing.
inline GstElement* addElement(GstBin* bin, const char* factory, std::string* error) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) {
    if (error) *error = std::string("the GStreamer plug-in ") + factory + " is not installed";
    return nullptr;
  }
  gst_bin_add(bin, e);
  return e;
}

}  // namespace glimvex
