// Owners for GLib objects, so that no error path leaks one.
#pragma once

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

}  // namespace glimvex::glib
