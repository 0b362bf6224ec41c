/*
 * Reads regular files up to a byte limit and moves files aside without overwriting others. Both
 * readers share one routine that opens and checks the file, reads from the descriptor and closes
 * it on every path; they differ in whether a file over the limit is refused or cut short. Failures
 * come back as a status and message in the result, not as exceptions.
 */
#include "platform/core/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace glimvex {
namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Clearing the data here means a failed result never carries a partial read.
void fail(SmallFile& f, SmallFile::Outcome status, std::string why, int errnum = 0) {
  f.status = status;
  f.error = std::move(why);
  f.errnum = errnum;
  f.data.clear();
}

std::string megabytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

SmallFile read(const std::string& path, size_t maxBytes, bool wholeFile) {
  SmallFile f;
  long long size = 0;
  const int fd = openRegularFile(path, f, &size);
  if (fd < 0) return f;
  // Refuses early on the size fstat() gave, before reading anything; a head read skips this
  // because it accepts files of any size.
  if (wholeFile && size > static_cast<long long>(maxBytes)) {
    ::close(fd);
    fail(f, SmallFile::Outcome::TooLarge, "larger than " + megabytes(maxBytes));
    return f;
  }
  // One byte more than allowed tells a file that grew since fstat().
  const size_t want = wholeFile ? maxBytes + 1 : maxBytes;
  const bool ok = readUpTo(fd, want, f.data);
  // Saved at once, since close() may overwrite errno before the message is built.
  const int readErrno = errno;
  ::close(fd);
  if (!ok) {
    fail(f, SmallFile::Outcome::Failed, std::strerror(readErrno), readErrno);
  } else if (wholeFile && f.data.size() > maxBytes) {
    // With a limit of 10 bytes, up to 11 are requested; getting the 11th is enough to refuse the
    // file.
    fail(f, SmallFile::Outcome::TooLarge, "larger than " + megabytes(maxBytes));
  } else {
    f.status = SmallFile::Outcome::Ok;
  }
  return f;
}

}  // namespace

// On success f is left untouched, so its status stays at the default Failed until the caller sets
// Ok.
int openRegularFile(const std::string& path, SmallFile& f, long long* size) {
  // A look first, so that a device node is never even opened (opening some
  // has effects); the descriptor is checked again below against a swap.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    fail(f, e == ENOENT ? SmallFile::Outcome::Missing : SmallFile::Outcome::Failed, std::strerror(e), e);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    fail(f, SmallFile::Outcome::NotRegular, std::string("is ") + kindOf(st.st_mode));
    return -1;
  }
  int fd;
  do {
    // O_NOCTTY keeps a terminal that took the path after stat() from becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    fail(f, e == ENOENT ? SmallFile::Outcome::Missing : SmallFile::Outcome::Failed, std::strerror(e), e);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    fail(f, SmallFile::Outcome::NotRegular,
         S_ISREG(st.st_mode) ? std::strerror(e) : std::string("is ") + kindOf(st.st_mode));
    return -1;
  }
  if (size) *size = static_cast<long long>(st.st_size);
  return fd;
}

bool readUpTo(int fd, size_t want, std::string& out) {
  const size_t start = out.size();
  size_t have = 0;
  char buffer[64 * 1024];
  while (have < want) {
    // Capped by what is still wanted, so a request for 65537 bytes asks for 65536 and then 1,
    // never reading past the limit.
    const size_t ask = std::min(sizeof buffer, want - have);
    const ssize_t n = ::read(fd, buffer, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;  // nothing more now: treat as the end
      // Drops only what this call appended; the caller's earlier contents stay.
      out.resize(start);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    have += static_cast<size_t>(n);
  }
  return true;
}

std::string moveAsideWithoutReplacing(const std::string& path, const std::string& suffix) {
  constexpr int kMaxBackups = 1000;
  for (int n = 0; n < kMaxBackups; ++n) {
    // For "a" and ".bad" the names tried are a.bad, a.bad.1 and so on up to a.bad.999.
    const std::string aside = path + suffix + (n == 0 ? "" : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    // Only these two errors lead on to the hard link; others return with errno still set by the
    // rename.
    if (errno != EINVAL && errno != ENOSYS) return {};
    // A file system without RENAME_NOREPLACE: a hard link cannot replace either.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return aside;
    }
    // A name already taken moves on to the next number, as with the rename above.
    if (errno != EEXIST) return {};
  }
  // Reached only when all 1000 names are taken.
  errno = EEXIST;
  return {};
}

SmallFile readSmallFile(const std::string& path, size_t maxBytes) { return read(path, maxBytes, true); }

SmallFile readFileHead(const std::string& path, size_t maxBytes) { return read(path, maxBytes, false); }

}  // namespace glimvex
