#include "platform/core/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "platform/core/stop_signals.h"

namespace glimvex {
namespace {

// Hidden names of our temporary files: ".glimvex-" six letters ".tmp". Short
// whatever the target is called, so that a name of 255 bytes still works.
constexpr const char kTempPrefix[] = ".glimvex-";
constexpr const char kTempSuffix[] = ".tmp";
constexpr size_t kTempRandom = 6;
// A temporary file has no permissions at all between its creation and its
// lock; one older than this in that state was left by a run killed there.
constexpr time_t kUnlockedGraceSeconds = 60;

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

std::string randomTempName() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kTempRandom];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy source: time and pid still make clashes rare, and O_EXCL catches them.
    const unsigned long seed = static_cast<unsigned long>(std::time(nullptr)) * 2654435761UL ^ getpid();
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string name = kTempPrefix;
  for (unsigned char b : bytes) name += letters[b % (sizeof letters - 1)];
  return name + kTempSuffix;
}

bool isTempName(const char* name) {
  const size_t n = std::strlen(name), prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
  return n == prefix + kTempRandom + suffix && std::strncmp(name, kTempPrefix, prefix) == 0 &&
         std::strcmp(name + prefix + kTempRandom, kTempSuffix) == 0;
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

const char* kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "something else";
}

enum class Kind { Descriptor, Direct, Replace, Fail };

struct Plan {
  Kind kind = Kind::Fail;
  int descriptor = -1;
  std::string target;    // Replace: the file that gets the bytes
  bool viaLink = false;  // Replace: the path is a link to target
  mode_t mode = 0;       // Replace: the mode the finished file gets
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
  struct stat link {};
  p.target = path;
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    p.target = linkTarget(path);
    if (p.target.empty()) {
      p.why = errnoText(errno);
      return p;
    }
    p.viaLink = true;
  }
  struct stat st {};
  if (::stat(p.target.c_str(), &st) == 0) {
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
    // As cp and a shell's "> file" do: a file without write permission is
    // the user's way of saying "keep this".
    if (::access(p.target.c_str(), W_OK) != 0) {
      p.why = errno == EACCES || errno == EPERM ? "it is read-only" : errnoText(errno);
      return p;
    }
    p.mode = st.st_mode & 07777;
  } else if (errno == ENOENT || errno == ENOTDIR) {
    p.mode = modeFromUmask();
  } else {
    p.why = errnoText(errno);
    return p;
  }
  if (!folderWritable(folderOf(p.target), &p.why)) return p;
  p.kind = Kind::Replace;
  return p;
}

// What killed runs left is looked for once per folder and process: a series
// of thousands of frames must not read its growing folder at every frame.
void sweepOnce(const std::string& folder) {
  static std::mutex m;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(m);
    if (!swept.insert(folder).second) return;
  }
  TempFile::removeStale(folder);
}

}  // namespace

std::string lowerCaseExtension(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = base.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string linkTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return {};
    std::string next(buffer, static_cast<size_t>(n));
    if (next.empty()) {
      errno = ENOENT;
      return {};
    }
    at = next[0] == '/' ? next : folderOf(at) + "/" + next;
  }
  errno = ELOOP;
  return {};
}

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

// --- TempFile --------------------------------------------------------------

std::unique_ptr<TempFile> TempFile::create(const std::string& folder, std::string* why, bool unnamed) {
  std::unique_ptr<TempFile> t(new TempFile());
  t->folder_ = folder;
  // Unnamed: a killed run leaves nothing at all.
  t->fd_ = unnamed ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (t->fd_ < 0) {
    if (unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      *why = errnoText(errno);
      return nullptr;
    }
    // A hidden name of our own: O_EXCL never follows a link nor opens a FIFO
    // that sits there, and the lock tells the next run whether we are alive.
    for (int attempt = 0; attempt < 100 && t->fd_ < 0; ++attempt) {
      const std::string name = folder + "/" + randomTempName();
      t->fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
      if (t->fd_ >= 0) {
        t->name_ = name;
      } else if (errno != EEXIST) {
        *why = errnoText(errno);
        return nullptr;
      }
    }
    if (t->fd_ < 0) {
      *why = errnoText(EEXIST);
      return nullptr;
    }
  }
  (void)::flock(t->fd_, LOCK_EX | LOCK_NB);
  // Private while it is written.
  (void)::fchmod(t->fd_, 0600);
  return t;
}

void TempFile::removeStale(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  const time_t now = std::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    if (!isTempName(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    if ((st.st_mode & 0777) == 0) {
      // Killed between creation and lock, or being created right now.
      if (now - st.st_mtime > kUnlockedGraceSeconds) (void)::unlinkat(dfd, e->d_name, 0);
      continue;
    }
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // Locked: its writer still runs.
    if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (void)::unlinkat(dfd, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

TempFile::~TempFile() {
  if (!published_ && !name_.empty()) ::unlink(name_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

bool TempFile::write(const void* data, size_t size) {
  for (const auto* p = static_cast<const unsigned char*>(data); size > 0;) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool TempFile::publish(const std::string& path, bool replace) {
  if (published_ || fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!name_.empty()) {
    if (replace) {
      if (::rename(name_.c_str(), path.c_str()) != 0) return false;
    } else if (::link(name_.c_str(), path.c_str()) == 0) {
      ::unlink(name_.c_str());
    } else if (errno == EEXIST) {
      return false;
    } else if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      // A file system without hard links nor RENAME_NOREPLACE: look, then rename.
      if (errno != EINVAL && errno != ENOSYS) return false;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
      }
      if (::rename(name_.c_str(), path.c_str()) != 0) return false;
    }
    published_ = true;
    return true;
  }
  // Unnamed: linked by its /proc name, which needs no privilege (AT_EMPTY_PATH would).
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  auto linkTo = [&](const std::string& name) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
  };
  if (!replace) {
    if (!linkTo(path)) return false;
    published_ = true;
    return true;
  }
  // A link cannot replace: a hidden name first, then a rename over the target.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = folder_ + "/" + randomTempName();
    if (!linkTo(hidden)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(hidden.c_str(), path.c_str()) != 0) {
      const int e = errno;
      ::unlink(hidden.c_str());
      errno = e;
      return false;
    }
    published_ = true;
    return true;
  }
  errno = EEXIST;
  return false;
}

// --- OutputFile ------------------------------------------------------------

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
      // Our own file description: its writes may as well never block.
      if (!S_ISREG(st.st_mode)) (void)::fcntl(f->fd_, F_SETFL, ::fcntl(f->fd_, F_GETFL) | O_NONBLOCK);
      return f;
    }
    case Kind::Replace: {
      f->target_ = p.target;
      f->viaLink_ = p.viaLink;
      const std::string folder = folderOf(p.target);
      sweepOnce(folder);
      std::string why;
      f->temp_ = TempFile::create(folder, &why);
      if (!f->temp_) return fail(why);
      f->fd_ = f->temp_->fd();
      // Remembered for commit: the finished file keeps the mode of the one it replaces.
      f->mode_ = p.mode;
      return f;
    }
  }
  return fail("unknown target");
}

OutputFile::~OutputFile() {
  // The temporary file closes its own descriptor.
  if (fd_ >= 0 && !temp_) ::close(fd_);
}

namespace {
std::atomic<bool> gReaderWentAway{false};
}  // namespace

bool aReaderWentAway() { return gReaderWentAway.load(); }

bool OutputFile::write(const void* data, size_t size, std::string* error) {
  const auto* p = static_cast<const unsigned char*>(data);
  auto fail = [&](int e) {
    if (e == EPIPE) gReaderWentAway = true;
    if (error) *error = failure(errnoText(e));
    return false;
  };
  while (size > 0) {
    if (fd_ < 0) {
      if (error) *error = failure("the file is closed");
      return false;
    }
    if (stopSignal()) return fail(EINTR);
    size_t chunk = size;
    if (direct_) {
      // Wait for room, or for a stop: a reader that does not read must not
      // hold us. Room for PIPE_BUF bytes means a write of that much cannot
      // block, also on a descriptor shared with others (never made O_NONBLOCK).
      pollfd waits[2] = {{fd_, POLLOUT, 0}, {stopSignalFd(), POLLIN, 0}};
      const int n = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, -1);
      if (n < 0 && errno != EINTR) return fail(errno);
      if (n <= 0 || (waits[1].revents & POLLIN)) continue;  // the stop is seen above
      chunk = std::min<size_t>(size, PIPE_BUF);
    }
    const ssize_t n = ::write(fd_, p, chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(errno);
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
  if (nameFor_) return commitNew(error);
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      if (error) *error = failure(errnoText(errno));
      return false;
    }
    return true;
  }
  auto fail = [&](const std::string& why) {
    if (error) *error = failure(why);
    return false;
  };
  // Only what open() saw may be replaced: a FIFO, a device or a link that
  // took the name's place during the run stays as it is.
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0) {
    if (viaLink_ ? !S_ISLNK(now.st_mode) || linkTarget(path_) != target_ : !S_ISREG(now.st_mode)) {
      return fail(std::string(kindOf(now.st_mode)) + " took its place during the run; left it as it is");
    }
  } else if (viaLink_) {
    return fail("the link was removed during the run");
  }
  bool exists = false;
  if (viaLink_ && ::lstat(target_.c_str(), &now) == 0) {
    if (!S_ISREG(now.st_mode)) {
      return fail(target_ + " became " + kindOf(now.st_mode) + " during the run; left it as it is");
    }
    exists = true;
  } else if (!viaLink_) {
    exists = ::lstat(path_.c_str(), &now) == 0;
  }
  // A mode that cannot be set (a foreign file system) is no reason to lose the file.
  (void)::fchmod(fd_, mode_);
  if (!temp_->publish(target_, exists) && !(errno == EEXIST && temp_->publish(target_, true))) {
    return fail(errnoText(errno));
  }
  fd_ = -1;
  temp_.reset();
  return true;
}

std::unique_ptr<OutputFile> OutputFile::openNew(const std::string& folder, NameFor nameFor, std::string* error) {
  std::unique_ptr<OutputFile> f(new OutputFile());
  f->folder_ = folder;
  f->nameFor_ = std::move(nameFor);
  f->path_ = f->target_ = folder + "/" + f->nameFor_(1);
  TempFile::removeStale(folder);
  std::string why;
  f->temp_ = TempFile::create(folder, &why);
  if (!f->temp_) {
    if (error) *error = "cannot write into " + folder + ": " + why;
    return nullptr;
  }
  f->fd_ = f->temp_->fd();
  f->mode_ = modeFromUmask();
  return f;
}

bool OutputFile::commitNew(std::string* error) {
  (void)::fchmod(fd_, mode_);
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = folder_ + "/" + nameFor_(n);
    if (temp_->publish(candidate, /*replace=*/false)) {
      path_ = target_ = candidate;
      fd_ = -1;
      temp_.reset();
      return true;
    }
    if (errno == EEXIST) continue;
    if (error) *error = "cannot write " + candidate + ": " + errnoText(errno);
    return false;
  }
  if (error) *error = "no free name in " + folder_;
  return false;
}

bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string* error) {
  std::unique_ptr<OutputFile> f = OutputFile::open(path, error);
  return f && f->write(data, size, error) && f->commit(error);
}

bool replaceRegularFile(const std::string& path, const void* data, size_t size, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  };
  const std::string target = linkTarget(path);
  if (target.empty()) return fail(errnoText(errno));
  struct stat st {};
  mode_t mode = modeFromUmask();
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(std::string("it is ") + kindOf(st.st_mode));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(errnoText(errno));
  }
  std::string why;
  std::unique_ptr<TempFile> temp = TempFile::create(folderOf(target), &why);
  if (!temp) return fail(why);
  if (!temp->write(data, size)) return fail(errnoText(errno));
  (void)::fchmod(temp->fd(), mode);
  // On disk before it takes the name: a crash leaves the old file or the new one.
  if (::fsync(temp->fd()) != 0 && errno != EINVAL) return fail(errnoText(errno));
  if (!temp->publish(target, true)) return fail(errnoText(errno));
  return true;
}

}  // namespace glimvex
