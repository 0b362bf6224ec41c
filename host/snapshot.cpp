#include "host/snapshot.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/output_file.h"
#include "platform/media/png_writer.h"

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
  std::string bytes, why;
  if (!encodePicture(rgba, width, height, PictureFormat::PNG, bytes, &why)) {
    *error = "cannot encode the picture: " + why;
    return false;
  }
  // The whole picture goes into a file without a name (or with a random
  // hidden one) first: nothing made beforehand at a name we would use can
  // redirect or hold the write. Only a complete file gets its real name, and
  // that never replaces one that is there.
  TempFile::removeStale(folder);
  std::unique_ptr<TempFile> partial = TempFile::create(folder, &why);
  if (!partial) {
    *error = "cannot write into " + folder + ": " + why;
    return false;
  }
  if (!partial->write(bytes.data(), bytes.size())) {
    *error = "cannot write into " + folder + ": " + std::strerror(errno);
    return false;
  }
  (void)::fchmod(partial->fd(), modeFromUmask());
  std::tm local{};
  localtime_r(&when, &local);
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = folder + "/" + snapshotName(local, n);
    if (partial->publish(candidate, /*replace=*/false)) {
      *path = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    *error = "cannot write " + candidate + ": " + std::strerror(errno);
    return false;
  }
  *error = "no free snapshot name in " + folder;
  return false;
}

}  // namespace glimvex::host
