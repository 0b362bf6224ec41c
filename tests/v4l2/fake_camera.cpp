/*
 * Connects the camera tests to a fake V4L2 driver in a preloaded library and gives them helpers to
 * inspect pictures, pipelines and descriptors. Before main, a constructor checks for that library
 * and, if it is absent, runs the same program again with LD_PRELOAD naming it. The FakeCamera
 * calls then look up the driver's functions by name at run time and forward to them. If a lookup
 * fails, the test is marked as failed and the caller gets a fallback value.
 */
#include "fake_camera.h"

#include <dirent.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace v4l2test {
namespace {

// AddressSanitizer's or ThreadSanitizer's shared runtime, which must stay
// the first library of the process.
int findSanitizerRuntime(dl_phdr_info* info, size_t, void* data) {
  // The main program is reported with an empty name, which matches neither runtime. Returning 1
  // stops the iteration at the first match.
  if (info->dlpi_name && (std::strstr(info->dlpi_name, "/libasan.so") || std::strstr(info->dlpi_name, "/libtsan.so"))) {
    *static_cast<std::string*>(data) = info->dlpi_name;
    return 1;
  }
  return 0;
}

// Before main: without the fake camera in the process, start again with it.
__attribute__((constructor)) void preloadTheFakeCamera() {
  if (fake_v4l2_loaded()) return;
  // The variable survives execv() and limits this to one restart. Without it a library that cannot
  // be loaded would make the program restart for ever.
  if (std::getenv("GLIMVEX_FAKE_V4L2_RESTARTED")) {
    std::fprintf(stderr, "the fake camera %s could not be preloaded\n", GLIMVEX_FAKE_V4L2_LIBRARY);
    return;  // the tests then fail with a clear message
  }
  std::string preload;
  dl_iterate_phdr(findSanitizerRuntime, &preload);  // it must stay first
  if (!preload.empty()) preload += ":";
  preload += GLIMVEX_FAKE_V4L2_LIBRARY;
  // Libraries that were already to be preloaded are kept, behind the sanitizer runtime and the
  // fake camera.
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv("GLIMVEX_FAKE_V4L2_RESTARTED", "1", 1);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<char*> argv;
  // Each argument in the file ends in a NUL byte. For "a" and "-b" the five bytes give starts at 0
  // and 2, and the next step reaches 5 and ends. The pointers lead into `all`, which must not
  // change before execv().
  for (size_t i = 0; i < all.size(); i += std::strlen(&all[i]) + 1) argv.push_back(&all[i]);
  argv.push_back(nullptr);
  // Returns only on failure. The program then goes on without the fake camera, and the tests stop
  // at their loaded() check.
  execv("/proc/self/exe", argv.data());
  std::perror("restarting with the fake camera");
}

// Looks a driver function up by name. ADD_FAILURE() marks the test as failed but does not leave
// the function, so callers must handle the null result.
template <typename F>
F fn(const char* name) {
  auto f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  if (!f) ADD_FAILURE() << "the fake camera library is not preloaded (" << name << ")";
  return f;
}

}  // namespace

bool FakeCamera::loaded() { return fake_v4l2_loaded(); }

// decltype needs only the declaration of `name`, so the program links without the library. For
// functions returning void the fallback is left empty, which turns the line into a plain return.
#define FAKE(name, fallback, ...)                              \
  do {                                                         \
    auto f = fn<decltype(&name)>(#name);                       \
    if (!f) return fallback;                                   \
    return f(__VA_ARGS__);                                     \
  } while (0)

int FakeCamera::openCount() { FAKE(fake_v4l2_open_count, -1); }
int FakeCamera::mappedCount() { FAKE(fake_v4l2_mapped_count, -1); }
int FakeCamera::bufferCount() { FAKE(fake_v4l2_buffer_count, -1); }
long FakeCamera::frameCount() { FAKE(fake_v4l2_frame_count, -1); }
bool FakeCamera::streaming() {
  auto f = fn<decltype(&fake_v4l2_streaming)>("fake_v4l2_streaming");
  return f && f() != 0;
}
void FakeCamera::unplug() { FAKE(fake_v4l2_unplug, ); }
void FakeCamera::replug() { FAKE(fake_v4l2_replug, ); }
void FakeCamera::reset() { FAKE(fake_v4l2_reset, ); }

// Empty when the library is absent or the driver does not know the id, so a comparison with a
// number fails instead of matching a stale 0.
std::optional<int32_t> FakeCamera::control(uint32_t id) {
  auto f = fn<decltype(&fake_v4l2_get_control)>("fake_v4l2_get_control");
  int32_t v = 0;
  if (!f || f(id, &v) != 0) return std::nullopt;
  return v;
}

// Counts the entries of /proc/self/fd except "." and "..". With descriptors 0, 1 and 2 open, the
// directory adds a fourth and the result is 3. It is -1 if the directory cannot be opened.
int processDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

// The returned element carries no reference of its own, because unsetting `item` drops the
// iterator's. It stays valid only as long as the pipeline holds it.
GstElement* findV4l2Src(GstElement* pipeline) {
  if (!pipeline || !GST_IS_BIN(pipeline)) return nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(e);
    if (factory && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "v4l2src") == 0) found = e;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Whether the variable existed is kept apart from its value, since one set to an empty string must
// not be restored as unset. The old value is copied because setenv() may invalidate what getenv()
// returned.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  setenv(name, value, 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// A row is 200 pixels of 4 bytes, hence 800. Column 50, row 112 starts at byte 89800. Neither
// coordinate is checked.
Rgb pixelOf(const unsigned char* frame, int column, int row) {
  const unsigned char* p = frame + row * 800 + column * 4;
  return {p[0], p[1], p[2]};
}

// Probes two points in each quadrant, one near the outer corner and one near the centre. The inner
// ones keep 10 columns and 15 rows away from the borders at column 100 and row 75, where scaling
// mixes colours. `why` may be null and is written only on failure, with the first wrong pixel.
bool showsQuadrants(const unsigned char* frame, int tolerance, std::string* why) {
  struct Probe {
    int column, row;
    Rgb want;
  };
  static const Probe probes[] = {
      {10, 10, {255, 0, 0}},     {90, 60, {255, 0, 0}},    {110, 10, {0, 255, 0}},    {190, 60, {0, 255, 0}},
      {10, 90, {0, 0, 255}},     {90, 140, {0, 0, 255}},   {110, 90, {255, 255, 255}}, {190, 140, {255, 255, 255}},
  };
  for (const Probe& p : probes) {
    const Rgb got = pixelOf(frame, p.column, p.row);
    if (std::abs(got.r - p.want.r) > tolerance || std::abs(got.g - p.want.g) > tolerance ||
        std::abs(got.b - p.want.b) > tolerance) {
      if (why)
        *why = "pixel (" + std::to_string(p.column) + ", " + std::to_string(p.row) + ") is " +
               std::to_string(got.r) + "," + std::to_string(got.g) + "," + std::to_string(got.b);
      return false;
    }
  }
  return true;
}

}  // namespace v4l2test
