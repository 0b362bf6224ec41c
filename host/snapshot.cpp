#include "host/snapshot.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/png_writer.h"

namespace glimvex::host {

std::string snapshotFolder() {
  if (const char* env = std::getenv("XDG_PICTURES_DIR"); env && *env == '/') return env;
  if (const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); pictures && *pictures) return pictures;
  return g_get_home_dir();
}

std::string snapshotName(const std::tm& localTime, int n) {
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &localTime);
  std::string name = std::string("glimvex-") + stamp;
  if (n > 1) name += "-" + std::to_string(n);
  return name + ".png";
}

bool writeSnapshot(const unsigned char* rgba, int width, int height, const std::string& folder, std::time_t when,
                   std::string* path, std::string* error) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  // The whole picture goes to a hidden name first; only a complete file gets
  // its real name, and a hard link never replaces one that is there.
  const std::string partial = folder + "/.glimvex-snapshot-" + std::to_string(getpid()) + ".png";
  if (!writePNG(partial, rgba, width, height, error)) return false;
  std::tm local{};
  localtime_r(&when, &local);
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = folder + "/" + snapshotName(local, n);
    if (link(partial.c_str(), candidate.c_str()) == 0) {
      g_unlink(partial.c_str());
      *path = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: a rename, after looking first.
    if (g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS)) continue;
    if (g_rename(partial.c_str(), candidate.c_str()) == 0) {
      *path = candidate;
      return true;
    }
    *error = "cannot write " + candidate + ": " + std::strerror(errno);
    g_unlink(partial.c_str());
    return false;
  }
  g_unlink(partial.c_str());
  *error = "no free snapshot name in " + folder;
  return false;
}

}  // namespace glimvex::host
