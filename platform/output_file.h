// A file the program writes as its result (a picture, a video, a dump).
//
// A regular file, or a name that does not exist yet, is written under a
// temporary name beside it (private, mode 0600, while it is written) and
// renamed into place by commit(): a reader never sees half a file and a
// failed run leaves the old one. A symbolic link to a regular file keeps the
// link; the file it points to is replaced.
//
// Anything else that exists is written through directly and never replaced:
// a FIFO another program reads, a character device (/dev/null, /dev/full),
// and the names of descriptors this process already has (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, which are used as they are). A
// FIFO's open waits for its reader, as a shell redirection does.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace glimvex {

class OutputFile {
 public:
  // Null, with the reason in *error ("cannot write PATH: WHY"), when the
  // target is a folder, its folder is missing or not writable, or opening fails.
  static std::unique_ptr<OutputFile> open(const std::string& path, std::string* error);
  // Checks what open() would refuse, without creating or opening anything.
  static bool check(const std::string& path, std::string* error);

  // An uncommitted temporary file is removed; a direct target is closed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // True when the target is written through (a FIFO, a device, a descriptor).
  bool direct() const { return direct_; }
  // The descriptor to write to (-1 after commit).
  int fd() const { return fd_; }
  // The name the bytes go to before commit: the temporary file, or the path itself.
  const std::string& writePath() const { return direct_ ? path_ : temp_; }

  // Writes all of `data`; false with the reason in *error.
  bool write(const void* data, size_t size, std::string* error);
  // Makes the file complete: the temporary file gets the mode the user's
  // umask allows and is renamed over the target; a direct target is closed.
  bool commit(std::string* error);

  // The reason for errno as users read it ("cannot write PATH: ...").
  std::string failure(const std::string& why) const { return "cannot write " + path_ + ": " + why; }

 private:
  OutputFile() = default;

  std::string path_;    // as the user wrote it
  std::string target_;  // what the rename replaces (a link's target)
  std::string temp_;    // empty when direct
  mode_t mode_ = 0644;  // what the finished file gets
  int fd_ = -1;
  bool direct_ = false;
};

// Writes `size` bytes as the whole content of `path`, by the rules above.
bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string* error);

// The file mode a new file gets under the process's umask (0666 & ~umask).
mode_t modeFromUmask();

}  // namespace glimvex
