/*
 * Picks the user's pictures and videos folders, builds time-stamped file names and saves RGBA
 * pixels as a PNG. A save goes one way: folder, encoding, temporary file, then publishing under a
 * free name, and a failure in any of these steps ends it with the reason in *error. Encoding comes
 * first, so a picture that cannot be encoded is turned down before a file is created.
 */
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

std::string userFolder(const char* variable, const char* configured, const std::string& home, const char* usual) {
  // A relative value falls through to the next choice: what it means would depend on the directory
  // the program was started in.
  if (variable && *variable == '/') return variable;
  if (configured && *configured) return configured;
  const std::string folder = home + "/" + usual;
  struct stat st {};
  // stat follows links, so a symlink to a directory counts, while a plain file of that name does
  // not.
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
  return home;
}

std::string snapshotFolder() {
  return userFolder(std::getenv("XDG_PICTURES_DIR"), g_get_user_special_dir(G_USER_DIRECTORY_PICTURES),
                    g_get_home_dir(), "Pictures");
}

std::string videosFolder() {
  return userFolder(std::getenv("XDG_VIDEOS_DIR"), g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS), g_get_home_dir(),
                    "Videos");
}

namespace {

std::string stampedName(const std::tm& localTime, int n, const char* extension) {
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &localTime);
  std::string name = std::string("glimvex-") + stamp;
  // n = 1 leaves the stamp bare; n = 2 turns "glimvex-2026-12-24-101530" into
  // "glimvex-2026-12-24-101530-2".
  if (n > 1) name += "-" + std::to_string(n);
  return name + extension;
}

}  // namespace

std::string snapshotName(const std::tm& localTime, int n) { return stampedName(localTime, n, ".png"); }

std::string recordingName(const std::tm& localTime, int n) { return stampedName(localTime, n, ".webm"); }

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
  // Snapshots within one second share a stamp: the second finds the plain name taken and gets
  // "-2". After 999 taken names the save fails.
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = folder + "/" + snapshotName(local, n);
    if (partial->publish(candidate, /*replace=*/false)) {
      *path = candidate;
      return true;
    }
    // Only a taken name is worth another number. errno comes from publish, so no other call may
    // slip in between.
    if (errno == EEXIST) continue;
    *error = "cannot write " + candidate + ": " + std::strerror(errno);
    return false;
  }
  *error = "no free snapshot name in " + folder;
  return false;
}

}  // namespace glimvex::host
