#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace glimvex {
namespace {

std::string errnoText(int e) {
  if (e == EINTR) return "interrupted";
  if (e == EPIPE) return "its reader went away (" + std::string(std::strerror(e)) + ")";
  return std::strerror(e);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names under which a process reaches its own descriptors. Opening them
// would start a new file description (offset 0, no O_APPEND) or, for a
// regular file, send the rename into /dev: they are used as they are.
std::optional<int> descriptorFor(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
    int fd = 0;
    for (size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return std::nullopt;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return std::nullopt;
}

// A folder new files can be created in; the reason otherwise.
bool folderWritable(const std::string& folder, std::string* why) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    *why = errno == ENOENT ? "no folder " + folder : folder + ": " + errnoText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = folder + " is not a folder";
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    *why = "no new files can be made in the folder " + folder + " (" + errnoText(errno) + ")";
    return false;
  }
  return true;
}

enum class Kind { Descriptor, Direct, Replace, Fail };

struct Plan {
  Kind kind = Kind::Fail;
  int descriptor = -1;
  std::string target;  // Replace: the file the rename replaces
  mode_t mode = 0;     // Replace: the mode the finished file gets
  std::string why;
};

Plan plan(const std::string& path) {
  Plan p;
  if (path.empty()) {
    p.why = "the file name is empty";
    return p;
  }
  if (auto fd = descriptorFor(path)) {
    const int flags = ::fcntl(*fd, F_GETFL);
    if (flags < 0) {
      p.why = "descriptor " + std::to_string(*fd) + " is not open";
    } else if ((flags & O_ACCMODE) == O_RDONLY) {
      p.why = "descriptor " + std::to_string(*fd) + " is open for reading only";
    } else {
      p.kind = Kind::Descriptor;
      p.descriptor = *fd;
    }
    return p;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      p.why = "it is a folder";
      return p;
    }
    if (!S_ISREG(st.st_mode)) {
      // A FIFO, a device, a socket: written through, never replaced.
      if (::access(path.c_str(), W_OK) != 0) {
        p.why = errnoText(errno);
        return p;
      }
      p.kind = Kind::Direct;
      return p;
    }
    p.target = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // Replace the file the link points to, and keep the link.
      char resolved[PATH_MAX];
      if (!::realpath(path.c_str(), resolved)) {
        p.why = errnoText(errno);
        return p;
      }
      p.target = resolved;
    }
    p.mode = st.st_mode & 07777;
  } else if (errno == ENOENT || errno == ENOTDIR) {
    p.target = path;
    p.mode = modeFromUmask();
  } else {
    p.why = errnoText(errno);
    return p;
  }
  if (!folderWritable(folderOf(p.target), &p.why)) return p;
  p.kind = Kind::Replace;
  return p;
}

}  // namespace

mode_t modeFromUmask() {
  // Read, not set and reset: umask() would race with other threads' files.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return 0644;
}

bool OutputFile::check(const std::string& path, std::string* error) {
  Plan p = plan(path);
  if (p.kind != Kind::Fail) return true;
  if (error) *error = "cannot write " + path + ": " + p.why;
  return false;
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string* error) {
  std::unique_ptr<OutputFile> f(new OutputFile());
  f->path_ = path;
  auto fail = [&](const std::string& why) -> std::unique_ptr<OutputFile> {
    if (error) *error = f->failure(why);
    return nullptr;
  };
  Plan p = plan(path);
  switch (p.kind) {
    case Kind::Fail:
      return fail(p.why);
    case Kind::Descriptor:
      f->direct_ = true;
      f->fd_ = ::fcntl(p.descriptor, F_DUPFD_CLOEXEC, 3);
      if (f->fd_ < 0) return fail(errnoText(errno));
      return f;
    case Kind::Direct: {
      f->direct_ = true;
      // No O_TRUNC, no O_CREAT: the thing is there and stays what it is.
      f->fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (f->fd_ < 0) return fail(errnoText(errno));
      struct stat st {};
      if (::fstat(f->fd_, &st) == 0 && S_ISDIR(st.st_mode)) return fail("it is a folder");
      return f;
    }
    case Kind::Replace: {
      f->target_ = p.target;
      std::string templ = folderOf(p.target) + "/." + baseOf(p.target) + ".XXXXXX";
      // mkostemp creates the file with mode 0600: private while it is written.
      f->fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
      if (f->fd_ < 0) return fail(errnoText(errno));
      f->temp_ = templ;
      // Remembered for commit: the finished file keeps the mode of the one it replaces.
      f->mode_ = p.mode;
      return f;
    }
  }
  return fail("unknown target");
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool OutputFile::write(const void* data, size_t size, std::string* error) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (fd_ < 0) {
      if (error) *error = failure("the file is closed");
      return false;
    }
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (error) *error = failure(errnoText(errno));
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (fd_ < 0) {
    if (error) *error = failure("the file is closed");
    return false;
  }
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      if (error) *error = failure(errnoText(errno));
      return false;
    }
    return true;
  }
  // A mode that cannot be set (a foreign file system) is no reason to lose the file.
  (void)::fchmod(fd_, mode_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    if (error) *error = failure(errnoText(errno));
    return false;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    if (error) *error = failure(errnoText(errno));
    return false;
  }
  temp_.clear();
  return true;
}

bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string* error) {
  std::unique_ptr<OutputFile> f = OutputFile::open(path, error);
  return f && f->write(data, size, error) && f->commit(error);
}

}  // namespace glimvex
