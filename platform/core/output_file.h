// A file the program writes as its result (a picture, a video, a dump).
//
// A regular file, or a name that does not exist yet, is written into a new
// file of its folder that has no name while it is written (O_TMPFILE; where
// the file system lacks it, a private hidden ".glimvex-XXXXXX.tmp") and gets
// its name at commit(): a reader never sees half a file, a failed or killed
// run leaves the old one and nothing else. A symbolic link keeps the link; the
// file it points to is written, also when it does not exist yet (as a shell's
// "> link" does). A file the user made read-only is refused, as cp refuses
// it. commit() looks again: a FIFO, a device or a link that took the name's
// place during the run is left as it is.
//
// Anything else that exists is written through directly and never replaced:
// a FIFO another program reads, a character device (/dev/null, /dev/full),
// and the names of descriptors this process already has (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, which are used as they are). A
// FIFO's open waits for its reader, as a shell redirection does; a write
// that waits for a reader that does not read ends when a stop is asked for
// (platform/stop_signals.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace glimvex {

// A new regular file in a folder, nameless until publish() names it. Made so
// that nothing already at any name is followed, opened or waited on.
class TempFile {
 public:
  // Null with the reason in *why when the folder takes no new file.
  // `unnamed` false skips O_TMPFILE: what a file system without it gets.
  static std::unique_ptr<TempFile> create(const std::string& folder, std::string* why, bool unnamed = true);
  // Removes what an earlier run that was killed left in `folder`: hidden
  // temporary files of ours whose writer is gone (they are locked while in use).
  static void removeStale(const std::string& folder);

  // An unpublished file goes.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  // Writes all of `data`; false with errno set.
  bool write(const void* data, size_t size);
  // Gives the file the name `path` in the same folder. With `replace` a file
  // there is replaced atomically; without, false with errno EEXIST when the
  // name is taken. False with errno set otherwise.
  bool publish(const std::string& path, bool replace);

 private:
  TempFile() = default;
  std::string folder_;
  std::string name_;  // empty for an unnamed (O_TMPFILE) file, and once published
  int fd_ = -1;
  bool published_ = false;
};

class OutputFile {
 public:
  // Null, with the reason in *error ("cannot write PATH: WHY"), when the
  // target is a folder or read-only, its folder is missing or not writable,
  // or opening fails.
  static std::unique_ptr<OutputFile> open(const std::string& path, std::string* error);
  // Checks what open() would refuse, without creating or opening anything.
  static bool check(const std::string& path, std::string* error);
  // A new file in `folder` that never replaces one: commit() gives it the
  // first of the names nameFor(1), nameFor(2), ... that is free by then
  // (path() says which). Null with the reason in *error when the folder
  // takes no new file.
  using NameFor = std::function<std::string(int n)>;
  static std::unique_ptr<OutputFile> openNew(const std::string& folder, NameFor nameFor, std::string* error);

  // An uncommitted file is dropped; a direct target is closed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // True when the target is written through (a FIFO, a device, a descriptor):
  // it cannot seek, and its writes may wait for a reader.
  bool direct() const { return direct_; }
  // The descriptor to write to (-1 after commit).
  int fd() const { return fd_; }

  // Writes all of `data`; false with the reason in *error. A write that
  // waits for a pipe's reader ends with "interrupted" on a stop request.
  bool write(const void* data, size_t size, std::string* error);
  // Makes the file complete: it gets the mode the user's umask allows (or
  // that of the file it replaces) and its name; a direct target is closed.
  bool commit(std::string* error);

  // The reason for errno as users read it ("cannot write PATH: ...").
  std::string failure(const std::string& why) const { return "cannot write " + path_ + ": " + why; }

 private:
  OutputFile() = default;
  bool commitNew(std::string* error);

  std::string path_;    // as the user wrote it
  std::string target_;  // the file that gets the bytes (a link's target)
  bool viaLink_ = false;  // path_ was a symbolic link when opened
  std::unique_ptr<TempFile> temp_;  // null when direct
  mode_t mode_ = 0644;  // what the finished file gets
  int fd_ = -1;
  bool direct_ = false;
  std::string folder_;  // openNew: where the names are tried
  NameFor nameFor_;     // openNew: the names, in the order they are tried
};

// True once a write found that the reader of a pipe went away (EPIPE): the
// program then ends quietly, as `cat` does when `head` has read enough.
bool aReaderWentAway();

// Writes `size` bytes as the whole content of `path`, by the rules above.
bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string* error);

// Replaces the whole of a settings file atomically, on disk before it takes
// the name: a link's target is written (a dotfiles folder keeps its links),
// its mode is kept, and anything but a regular file at the name is refused,
// never opened. False with the reason in *error.
bool replaceRegularFile(const std::string& path, const void* data, size_t size, std::string* error);

// The file mode a new file gets under the process's umask (0666 & ~umask).
mode_t modeFromUmask();

// The extension of a file name in lower case, without the dot ("jpg" for
// "a/Shot.JPG"); empty when the last part of the name has none (a leading
// dot starts a hidden name, not an extension). Formats follow it.
std::string lowerCaseExtension(const std::string& name);

// Where a symbolic link finally points (following a chain of links, relative
// ones from their own folder), also when that file does not exist. `path`
// itself when it is no link. Empty with errno set on a loop or an error.
std::string linkTarget(const std::string& path);

}  // namespace glimvex
