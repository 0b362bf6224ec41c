/*
 * Classifies a source string and checks it against the system before a pipeline is built.
 * resolveSource tests the forms in a fixed order, and the resolver for the matching form fills in
 * a ResolvedSource or returns invalid() with a message for the user. Forms can lead into one
 * another: a file URI is resolved as a plain path, and a path to a character device as a device.
 * GStreamer must be initialised first, because the resolvers query its plug-ins and type finders.
 */
#include "camera/source_resolver.h"

#include <gst/base/gsttypefindhelper.h>
#include <sys/stat.h>

#include <string>

#include "platform/media/gst_util.h"
#include "platform/media/pixbuf_util.h"
#include "platform/core/small_file.h"

namespace glimvex {
namespace {

constexpr const char* kTestPrefix = "test:";

// Relies on the default kind, which is Invalid, so only the message has to be set.
ResolvedSource invalid(std::string why) {
  ResolvedSource s;
  s.error = std::move(why);
  return s;
}

// The caps name of what the file's first bytes look like, or "" if unknown.
std::string sniffMediaType(const std::string& head) {
  if (head.empty()) return {};
  gst::Caps caps(gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8*>(head.data()), head.size(),
                                               nullptr));
  // Empty or ANY caps have no first structure to take a name from, so they count as unknown.
  if (!caps || gst_caps_is_empty(caps.get()) || gst_caps_is_any(caps.get())) return {};
  return gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
}

ResolvedSource resolveTestPattern(const std::string& source) {
  ResolvedSource s;
  s.kind = SourceKind::TestPattern;
  if (source == "test") {
    s.moving = true;  // SMPTE bars (pattern 0) scrolling
    return s;
  }
  const std::string name = source.substr(std::string(kTestPrefix).size());
  gst::Element probe(gst_element_factory_make("videotestsrc", nullptr));
  if (!probe) return invalid("the GStreamer plug-in videotestsrc is not installed");
  // The factory returns a floating reference; sinking it gives the probe a full reference of its
  // own, which it releases on every return below.
  gst_object_ref_sink(probe.get());
  GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(probe.get()), "pattern");
  if (!property || !G_IS_PARAM_SPEC_ENUM(property)) return invalid("videotestsrc has no pattern property");
  GEnumClass* patterns = G_PARAM_SPEC_ENUM(property)->enum_class;
  // The nick is the short name that videotestsrc gives each pattern: "test:snow" looks up "snow".
  // The installed plug-in decides which names exist, so no table has to be kept here.
  const GEnumValue* v = g_enum_get_value_by_nick(patterns, name.c_str());
  if (!v) return invalid("unknown test pattern \"" + name + "\"");
  s.pattern = v->value;
  return s;
}

ResolvedSource resolveDevice(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return invalid("no such device: " + path);
  if (!S_ISCHR(st.st_mode)) return invalid(path + " is not a camera device");
  ResolvedSource s;
  s.kind = SourceKind::V4l2Device;
  s.location = path;
  s.path = path;
  return s;
}

ResolvedSource resolveFile(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return invalid("no such file: " + path);
  // stat() follows symbolic links, so a link to a camera node is also opened as a device, under
  // the link's own path.
  if (S_ISCHR(st.st_mode)) return resolveDevice(path);
  if (!S_ISREG(st.st_mode)) return invalid(path + " is not a regular file");
  // Through the safe reader: a FIFO swapped in after the look above cannot
  // hold the program in open().
  const SmallFile head = readFileHead(path, 64 * 1024);
  if (!head.ok()) return invalid("cannot read " + path + ": " + head.error);
  GError* raw = nullptr;
  // Unlike g_filename_to_uri, this also takes a relative path. The raw error gets its owner right
  // after the call, so both outcomes free it.
  gst::String uri(gst_filename_to_uri(path.c_str(), &raw));
  gst::Error err(raw);
  if (!uri) return invalid("cannot make a URI of " + path);
  ResolvedSource s;
  s.path = path;
  s.location = uri.get();
  // rfind(..., 0) == 0 tests for a prefix: "image/png" makes a still picture, while
  // "video/quicktime" or the "" of an unknown type makes a video file.
  s.kind = sniffMediaType(head.data).rfind("image/", 0) == 0 ? SourceKind::StillImage : SourceKind::VideoFile;
  if (s.kind == SourceKind::StillImage) {
    // Decoding a picture costs width x height x 4 bytes whatever the file's
    // size: a few bytes can declare 30000 x 30000. Look before GStreamer does.
    int width = 0, height = 0;
    std::string why;
    if (!pixbuf::declaredPictureSize(path, &width, &height, &why))
      return invalid("cannot use the picture " + path + ": " + why);
    // An empty string means the declared size is within the limit.
    why = pixbuf::checkPictureSize(width, height, pixbuf::kSourcePictureLimit);
    if (!why.empty()) return invalid("refusing the picture " + path + ": " + why);
  }
  return s;
}

ResolvedSource resolveUri(const std::string& uri) {
  if (!gst_uri_is_valid(uri.c_str())) return invalid("not a valid URI: " + uri);
  gst::String protocol(gst_uri_get_protocol(uri.c_str()));
  if (protocol && g_ascii_strcasecmp(protocol.get(), "file") == 0) {
    GError* raw = nullptr;
    gst::String path(g_filename_from_uri(uri.c_str(), nullptr, &raw));
    gst::Error err(raw);
    if (!path) return invalid("not a usable file URI: " + uri);
    return resolveFile(path.get());
  }
  if (!protocol || !gst_uri_protocol_is_supported(GST_URI_SRC, protocol.get()))
    return invalid("no installed GStreamer plug-in reads " + std::string(protocol ? protocol.get() : "") +
                   ":// addresses");
  ResolvedSource s;
  s.kind = SourceKind::Uri;
  s.location = uri;
  return s;
}

}  // namespace

std::string sourceForCameraName(const std::string& name) { return kCameraSourcePrefix + name; }

std::string cameraNameOfSource(const std::string& source) {
  const std::string prefix = kCameraSourcePrefix;
  // "camera:Desk" gives "Desk". A bare "camera:" gives "", just like a source of another form, so
  // resolveSource tests the prefix itself before it rejects the missing name.
  return source.rfind(prefix, 0) == 0 ? source.substr(prefix.size()) : std::string();
}

ResolvedSource resolveSource(const std::string& source) {
  if (!gst::ensureInitialised()) return invalid("GStreamer could not be initialised");
  if (source.empty() || source == "default") {
    ResolvedSource s;
    s.kind = SourceKind::DefaultCamera;
    return s;
  }
  // The prefixes come before the "://" search, so a camera name that contains "://" is still a
  // name. What matches no form is taken as a file path, relative ones included.
  if (source == "test" || source.rfind(kTestPrefix, 0) == 0) return resolveTestPattern(source);
  if (source.rfind(kCameraSourcePrefix, 0) == 0) {
    ResolvedSource s;
    s.location = cameraNameOfSource(source);
    if (s.location.empty()) return invalid("camera: needs the camera's name");
    s.kind = SourceKind::NamedCamera;
    return s;
  }
  if (source.find("://") != std::string::npos) return resolveUri(source);
  if (source.rfind("/dev/", 0) == 0) return resolveDevice(source);
  return resolveFile(source);
}

}  // namespace glimvex
