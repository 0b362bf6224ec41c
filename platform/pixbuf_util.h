// Internal to the image code: RAII holders for the GLib / gdk-pixbuf objects.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>

namespace glimvex::pixbuf {

struct ObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
struct Free {
  void operator()(void* memory) const { g_free(memory); }
};

using PixbufPtr = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// Collects a GError from a call: call(..., out.slot()).
class ErrorSlot {
 public:
  GError** slot() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  std::string message() const { return raw_ ? raw_->message : "unknown error"; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace glimvex::pixbuf
