#include "platform/media/pixbuf_util.h"

#include <unistd.h>

#include <cstring>

#include "platform/core/small_file.h"

namespace glimvex::pixbuf {
namespace {

// The gdk-pixbuf loader for the first bytes of a picture, or null. Only
// loaders that report the picture's size before they allocate its pixels are
// used; others (XPM, TGA, ICO, ...) would decode all of it first, and the
// BMP loader allocates what its header asks (4 GB for a few bytes) before.
const char* loaderFor(const unsigned char* head, size_t n) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (n >= sizeof kPng && std::memcmp(head, kPng, sizeof kPng) == 0) return "png";
  if (n >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return "jpeg";
  if (n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) return "gif";
  return nullptr;
}

struct Guard {
  PictureLimit limit{};
  bool sizeOnly = false;
  int width = 0, height = 0;
  bool sized = false;
  std::string refused;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  guard->width = width;
  guard->height = height;
  guard->sized = true;
  guard->refused = checkPictureSize(width, height, guard->limit);
  // A size of 0 x 0 makes the loader stop before it allocates the pixels.
  if (guard->sizeOnly || !guard->refused.empty()) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Feeds a loader chunk by chunk from `next` until the picture is decoded, its
// size is known (sizeOnly) or it is refused.
template <typename Next>
PixbufPtr run(const unsigned char* head, size_t headSize, Next next, Guard& guard, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return PixbufPtr();
  };
  const char* type = loaderFor(head, headSize);
  if (!type) return fail("not a PNG, JPEG or GIF picture");
  ErrorSlot made;
  GdkPixbufLoader* raw = gdk_pixbuf_loader_new_with_type(type, made.slot());
  if (!raw) return fail(made.message());
  glib::Object<GdkPixbufLoader> loader(raw);
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &guard);

  ErrorSlot failed;
  bool ok = true;
  std::string chunk(reinterpret_cast<const char*>(head), headSize);
  while (ok && !chunk.empty() && !(guard.sized && (guard.sizeOnly || !guard.refused.empty()))) {
    ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(chunk.data()), chunk.size(),
                                 failed.slot());
    if (ok && !next(chunk)) {
      const int e = errno;
      gdk_pixbuf_loader_close(loader.get(), nullptr);
      return fail(std::strerror(e));
    }
  }
  // Closing after a refusal or an error only reports again what we know.
  ErrorSlot closing;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? closing.slot() : nullptr);
  if (guard.sized && !guard.refused.empty()) return fail(guard.refused);
  if (guard.sizeOnly && guard.sized) return PixbufPtr();
  if (!ok) return fail(failed.message());
  if (!closed) return fail(closing.message());
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("the picture holds no image");
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));
}

constexpr size_t kChunk = 64 * 1024;

PixbufPtr runFile(const std::string& path, Guard& guard, std::string* error) {
  SmallFile opened;
  long long size = 0;
  const int fd = openRegularFile(path, opened, &size);
  if (fd < 0) {
    if (error) *error = opened.error;
    return nullptr;
  }
  if (size > static_cast<long long>(kMaxPictureFileBytes)) {
    ::close(fd);
    if (error) *error = "larger than " + std::to_string(kMaxPictureFileBytes / (1024 * 1024)) + " MB";
    return nullptr;
  }
  size_t total = 0;
  std::string first;
  if (!readUpTo(fd, kChunk, first)) {
    const int e = errno;
    ::close(fd);
    if (error) *error = std::strerror(e);
    return nullptr;
  }
  total = first.size();
  auto next = [&](std::string& chunk) {
    chunk.clear();
    if (total >= kMaxPictureFileBytes) return true;  // the file grew: decode what the limit allows
    if (!readUpTo(fd, std::min(kChunk, kMaxPictureFileBytes - total), chunk)) return false;
    total += chunk.size();
    return true;
  };
  PixbufPtr out = run(reinterpret_cast<const unsigned char*>(first.data()), first.size(), next, guard, error);
  ::close(fd);
  return out;
}

}  // namespace

std::string checkPictureSize(int width, int height, const PictureLimit& limit) {
  const long long pixels = static_cast<long long>(width) * static_cast<long long>(height);
  if (width <= 0 || height <= 0) return "the picture declares no pixels";
  if (width <= limit.maxSide && height <= limit.maxSide && pixels <= limit.maxPixels) return {};
  std::string allowed = limit.maxPixels % 1000000 == 0
                            ? std::to_string(limit.maxPixels / 1000000) + " megapixels"
                            : std::to_string(limit.maxSide) + "x" + std::to_string(limit.maxSide) + " pixels";
  return std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " + allowed + " allowed";
}

bool declaredPictureSize(const std::string& path, int* width, int* height, std::string* error) {
  Guard guard;
  guard.limit = {1LL << 62, 1 << 30};  // only the size is wanted here
  guard.sizeOnly = true;
  std::string why;
  runFile(path, guard, &why);
  if (!guard.sized) {
    if (error) *error = why.empty() ? "the picture declares no size" : why;
    return false;
  }
  *width = guard.width;
  *height = guard.height;
  return true;
}

PixbufPtr loadPicture(const std::string& path, const PictureLimit& limit, std::string* error) {
  Guard guard;
  guard.limit = limit;
  return runFile(path, guard, error);
}

PixbufPtr loadPictureData(const unsigned char* data, size_t size, const PictureLimit& limit, std::string* error) {
  Guard guard;
  guard.limit = limit;
  const size_t first = std::min(size, kChunk);
  size_t done = first;
  auto next = [&](std::string& chunk) {
    const size_t n = std::min(kChunk, size - done);
    chunk.assign(reinterpret_cast<const char*>(data + done), n);
    done += n;
    return true;
  };
  return run(data, first, next, guard, error);
}

}  // namespace glimvex::pixbuf
