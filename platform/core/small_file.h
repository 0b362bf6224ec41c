// Reading the small files the program depends on (settings, pictures, the
// first bytes of a source) so that whatever sits at the path cannot stall or
// exhaust it: only regular files are read (a FIFO, a device or a directory is
// refused without waiting on it), and never more than a given number of bytes.
#pragma once

#include <cstddef>
#include <string>

namespace glimvex {

struct SmallFile {
  enum class Outcome {
    Ok,          // data holds the file (or its first bytes, see readFileHead)
    Missing,     // nothing at the path
    NotRegular,  // a FIFO, a device, a socket or a directory
    TooLarge,    // larger than the limit
    Failed,      // any other error (permissions, I/O)
  };
  Outcome status = Outcome::Failed;
  std::string data;
  std::string error;  // why, for the user, when status is not Ok ("is a FIFO", ...)
  int errnum = 0;     // errno behind Missing and Failed
  bool ok() const { return status == Outcome::Ok; }
};

// A file opened for reading that is known to be regular: open() with
// O_NONBLOCK (so a FIFO cannot hold it), then fstat() on the descriptor (so a
// file swapped in after a check cannot slip through). -1 and `error` filled
// in otherwise; the caller closes the descriptor.
int openRegularFile(const std::string& path, SmallFile& error, long long* size = nullptr);

// The whole of a regular file of at most maxBytes bytes.
SmallFile readSmallFile(const std::string& path, size_t maxBytes);

// The first maxBytes bytes (or fewer) of a regular file of any size.
SmallFile readFileHead(const std::string& path, size_t maxBytes);

// Reads up to `want` bytes from fd into out (appended), retrying interrupted
// and short reads; false on an I/O error (errno set).
bool readUpTo(int fd, size_t want, std::string& out);

// Renames path to the first free name of path + suffix, path + suffix + ".1",
// ".2", ..., never replacing an earlier one. The name used, or "" (errno set)
// when the file could not be moved.
std::string moveAsideWithoutReplacing(const std::string& path, const std::string& suffix);

// Settings files are a few kilobytes; this is far above any real one.
inline constexpr size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

}  // namespace glimvex
