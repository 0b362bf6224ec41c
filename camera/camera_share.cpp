#include "camera/camera_share.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "camera/GstCapture.h"
#include "camera/gst_element.h"
#include "camera/source_resolver.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/media/gst_util.h"
#include "platform/media/pixbuf_util.h"

namespace glimvex {
namespace {

constexpr const char* kAnnouncementHeader = "glimvex camera channel 1";
constexpr size_t kMaxAnnouncementBytes = 8192;
constexpr size_t kMaxKeyChars = 40;  // a socket path must fit 108 bytes

bool ours(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

double now() { return systemClock().nowSeconds(); }

// Held by a publishing branch's streaming thread (its caps probe and its
// frames) while it uses the publisher and the names, and taken where they
// are set and where they go: an order the thread sanitizer can see, since
// GStreamer starts and joins that thread through GLib's futexes, which it
// cannot. One lock for every share, in static storage: a mutex inside the
// share would be made by the main thread with nothing the tool can see
// ordering that before the streaming thread's first lock of it.
std::mutex gPublishing;

// Once per camera and reason for the life of the process: a copy that falls
// back to its own camera says so, but not at every reopening.
void logOnce(const std::string& key, const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!said.insert(key + "\n" + text).second) return;
  }
  logLine("camera: %s", text.c_str());
}

// A file name for anything: the readable part, then a hash of the whole.
std::string fileNameFor(const std::string& kind, const std::string& what) {
  std::string readable;
  for (char c : what) {
    if (readable.size() >= kMaxKeyChars) break;
    readable += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : what) hash = (hash ^ c) * 16777619u;
  char tail[16];
  std::snprintf(tail, sizeof tail, "-%08x", hash);
  return kind + "-" + readable + tail;
}

// The owner's pid and the caps it published, from an announcement file
// that is ours and well formed; false otherwise.
bool readAnnouncement(const std::string& path, long* pid, std::string* caps) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ours(st) && st.st_size > 0 &&
      static_cast<size_t>(st.st_size) <= kMaxAnnouncementBytes) {
    text.resize(static_cast<size_t>(st.st_size));
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  std::istringstream in(text);
  std::string header, pidLine, capsLine;
  if (!std::getline(in, header) || header != kAnnouncementHeader || !std::getline(in, pidLine) ||
      !std::getline(in, capsLine) || pidLine.rfind("pid ", 0) != 0 || capsLine.rfind("caps ", 0) != 0)
    return false;
  char* end = nullptr;
  *pid = std::strtol(pidLine.c_str() + 4, &end, 10);
  if (!end || *end || *pid <= 0) return false;
  *caps = capsLine.substr(5);
  return true;
}

// A killed owner stays a zombie until its parent reaps it: dead all the same.
bool alive(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  return state != 'Z' && state != 'X';
}

// Caps another copy may be handed: one fixed raw video format, within the
// size limits every picture source has.
bool soundCaps(const GstCaps* caps) {
  if (!caps || !gst_caps_is_fixed(caps) || gst_caps_get_size(caps) != 1) return false;
  if (!gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw")) return false;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return false;
  return pixbuf::checkPictureSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                  pixbuf::kSourcePictureLimit)
      .empty();
}

bool peerIsUs(int fd, long pid) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid() && (pid <= 0 || cred.pid == pid);
}

sockaddr_un addressOf(const std::string& path, bool* fits) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  *fits = path.size() < sizeof a.sun_path;
  if (*fits) std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A memfd of `bytes` whose every page is reserved before anything is
// written, holding `data`, sealed against any change; -1 and *why when the
// memory is not there.
int sealedFrame(const unsigned char* data, size_t bytes, std::string* why) {
  const int fd = memfd_create("glimvex-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    *why = errnoText("memfd_create");
    return -1;
  }
  // A shared area that is only sized, not reserved, dies of SIGBUS at the
  // first page that is not there; reserving first makes that an error here.
  if (const int err = posix_fallocate(fd, 0, static_cast<off_t>(bytes)); err != 0) {
    *why = std::string("cannot reserve ") + std::to_string(bytes) + " bytes of shared memory: " + std::strerror(err);
    ::close(fd);
    return -1;
  }
  for (size_t done = 0; done < bytes;) {
    const ssize_t n = ::pwrite(fd, data + done, bytes - done, static_cast<off_t>(done));
    if (n <= 0) {
      *why = errnoText("cannot write a shared frame");
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    *why = errnoText("cannot seal a shared frame");
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// ---- The election ----------------------------------------------------------

std::unique_ptr<GstCapture> openAmongCopies(const std::string& key, double timeoutSeconds,
                                            const std::atomic<bool>* cancel, const OpenInRole& openInRole,
                                            std::string* error) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  // Sharing is off without a private folder: the camera is this copy's, as
  // for any program.
  std::unique_ptr<CameraShare> share = CameraShare::open(key, nullptr);
  if (!share) return openInRole(CaptureRole::Alone, nullptr, nullptr, timeoutSeconds, error);

  // Each turn: own the camera when its lock is free, else receive it from
  // the copy that owns it once that one has published its channel.
  constexpr double kTurnSeconds = 0.05;
  // A camera whose owner has just been killed may still be closing in the
  // kernel: worth another try for this long, and only then.
  constexpr double kAfterCrashRetrySeconds = 1.0;
  const double begun = now();
  const double deadline = begun + timeoutSeconds;
  auto left = [&] { return std::max(0.0, deadline - now()); };
  std::string why = "the source delivered no picture";
  while (!cancelled()) {
    std::string lockWhy;
    switch (share->tryOwn(&lockWhy)) {
      case CameraShare::Lock::Unusable:
        // Not a lock of ours, or none can be made: waiting for an owner
        // would wait for ever. This camera is not shared.
        logOnce(key, "cannot share the camera with the other copies (" + lockWhy + "); this copy opens it alone");
        return openInRole(CaptureRole::Alone, nullptr, nullptr, left(), error);
      case CameraShare::Lock::Owned: {
        // Ours: open the camera and publish it.
        const bool afterCrash = share->tookOverFromCrash();
        if (auto capture = openInRole(CaptureRole::Owner, std::move(share), nullptr, left(), error)) return capture;
        // The capture let the lock go with its pipeline. A camera held by
        // another program fails at once, as it always did.
        if (!afterCrash || now() - begun > kAfterCrashRetrySeconds || cancelled()) return nullptr;
        share = CameraShare::open(key, nullptr);
        if (!share) return nullptr;
        continue;
      }
      case CameraShare::Lock::Held: {
        // Another copy's: receive it once its channel is there. A receiver
        // holds no lock, only the channel's paths.
        std::unique_ptr<CameraShare> receiving = CameraShare::open(key, nullptr);
        if (gst::Caps caps = receiving ? receiving->publishedCaps() : nullptr) {
          std::string failed;
          if (auto capture = openInRole(CaptureRole::Receiver, std::move(receiving), caps.get(), left(), &failed))
            return capture;
          why = failed;  // the owner went while we connected, or sent nonsense: another turn
        }
        break;
      }
    }
    if (now() > deadline) break;
    const double until = now() + kTurnSeconds;
    while (now() < until && !cancelled()) g_usleep(5000);
  }
  *error = cancelled() ? "cancelled" : why;
  return nullptr;
}

// ---- The channel's files ---------------------------------------------------

std::optional<std::string> privateShareFolder(std::string* why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime && runtime[0] == '/' ? std::string(runtime) + "/glimvex"
                                                          : "/tmp/glimvex-" + std::to_string(geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot make " + folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ours(st)) {
    // Someone else's, a link, or open to others: nothing private goes there.
    if (why) *why = folder + " is not a private folder of this user";
    return std::nullopt;
  }
  return folder;
}

std::string shareKeyFor(const ResolvedSource& source) {
  switch (source.kind) {
    case SourceKind::V4l2Device:
      return fileNameFor("video", source.path);
    case SourceKind::DefaultCamera:
      return fileNameFor("camera", "default");
    case SourceKind::NamedCamera:
      return fileNameFor("camera", "name:" + source.location);
    default:
      return {};
  }
}

std::unique_ptr<CameraShare> CameraShare::open(const std::string& key, std::string* why) {
  if (key.empty()) return nullptr;
  std::optional<std::string> folder = privateShareFolder(why);
  if (!folder) return nullptr;
  std::unique_ptr<CameraShare> share(new CameraShare);
  share->folder_ = *folder;
  share->lock_ = *folder + "/" + key + ".lock";
  share->socket_ = *folder + "/" + key + ".sock";
  share->announcement_ = *folder + "/" + key + ".channel";
  return share;
}

CameraShare::~CameraShare() {
  stopReceiving();
  std::lock_guard<std::mutex> streaming(gPublishing);
  publisher_.reset();
  release();
}

CameraShare::Lock CameraShare::tryOwn(std::string* why) {
  if (lockFd_ >= 0) return Lock::Owned;
  auto unusable = [&](const std::string& text) {
    if (why) *why = lock_ + ": " + text;
    return Lock::Unusable;
  };
  // An owner removes the lock file as it lets go; a copy that opened the
  // file just before that holds a lock on a name that is gone, and tries
  // again with the new file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW: a link is refused (ELOOP); a folder cannot be opened for
    // writing (EISDIR); O_NONBLOCK: a FIFO never holds the open.
    const int fd = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return unusable(std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ours(st)) {
      ::close(fd);
      return unusable("not a private lock file of this user");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return Lock::Held;
      return unusable(std::strerror(err));
    }
    struct stat named {};
    if (::lstat(lock_.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
      ::close(fd);
      continue;
    }
    lockFd_ = fd;
    removeStaleChannel();
    return Lock::Owned;
  }
  return Lock::Held;
}

void CameraShare::release() {
  if (lockFd_ < 0) return;
  // The files first: nobody may find a channel that nobody publishes; the
  // lock file last, while still held, so that no name of a camera tried
  // stays behind.
  ::unlink(announcement_.c_str());
  ::unlink(socket_.c_str());
  ::unlink(lock_.c_str());
  ::close(lockFd_);
  lockFd_ = -1;
}

void CameraShare::removeStaleChannel() {
  // We hold the lock, so whoever published before has ended or stopped.
  // Its frames were memfds, which went with it.
  struct stat st {};
  foundStale_ = ::lstat(announcement_.c_str(), &st) == 0 || ::lstat(socket_.c_str(), &st) == 0;
  ::unlink(announcement_.c_str());
  ::unlink(socket_.c_str());
}

void CameraShare::announce(const GstCaps* caps) {
  gst::String text(gst_caps_to_string(caps));
  if (!text) return;
  const std::string body = std::string(kAnnouncementHeader) + "\npid " + std::to_string(getpid()) + "\ncaps " +
                           text.get() + "\n";
  std::string temp = announcement_ + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) {
    stopPublishing(errnoText(("cannot write " + announcement_).c_str()));
    return;
  }
  const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ::close(fd);
  // Whole or not at all: a reader never sees half an announcement.
  if (!written || ::rename(temp.c_str(), announcement_.c_str()) != 0) {
    ::unlink(temp.c_str());
    stopPublishing("cannot write " + announcement_);
  }
}

void CameraShare::stopPublishing(const std::string& why) {
  if (!publisher_) return;
  publisher_.reset();
  ::unlink(announcement_.c_str());
  ::unlink(socket_.c_str());
  logOnce(lock_, "cannot share the camera with the other copies (" + why + "); this copy uses it alone");
}

// ---- The owner's end -------------------------------------------------------

std::unique_ptr<FramePublisher> FramePublisher::listen(const std::string& path, std::string* why) {
  bool fits = false;
  const sockaddr_un address = addressOf(path, &fits);
  if (!fits) {
    *why = path + ": the name is too long for a socket";
    return nullptr;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = errnoText("socket");
    return nullptr;
  }
  // The mode a socket file is made with is its descriptor's.
  fchmod(fd, 0600);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, static_cast<int>(kMaxSharedReaders)) != 0) {
    *why = errnoText(("cannot listen at " + path).c_str());
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FramePublisher>(fd);
}

FramePublisher::~FramePublisher() {
  for (const Reader& r : readers_) ::close(r.fd);
  if (listening_ >= 0) ::close(listening_);
}

void FramePublisher::acceptReaders() {
  for (;;) {
    const int fd = accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only this user's processes, and only so many of them.
    if (!peerIsUs(fd, 0) || readers_.size() >= kMaxSharedReaders) {
      ::close(fd);
      continue;
    }
    readers_.push_back({fd, 0});
  }
}

bool FramePublisher::readAcknowledgements(Reader& reader) {
  // One message per frame taken; a reader that sends more only empties its
  // count, and no more than a few are read per frame.
  char acks[64];
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = recv(reader.fd, acks, sizeof acks, MSG_DONTWAIT);
    if (n > 0) {
      reader.inFlight = std::max(0, reader.inFlight - 1);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // closed, or broken
  }
  return true;
}

bool FramePublisher::publish(const unsigned char* data, size_t bytes, std::string* why) {
  acceptReaders();
  std::vector<Reader*> ready;
  for (auto it = readers_.begin(); it != readers_.end();) {
    if (!readAcknowledgements(*it)) {
      ::close(it->fd);
      it = readers_.erase(it);
      continue;
    }
    if (it->inFlight < kSharedFramesInFlight)
      ready.push_back(&*it);
    else
      ++skipped_;  // a reader that falls behind loses frames, and holds nobody
    ++it;
  }
  ++sequence_;
  if (ready.empty()) return true;
  const int frame = sealedFrame(data, bytes, why);
  if (frame < 0) return false;
  SharedFrameHeader header{kSharedFrameMagic, kSharedFrameVersion, sequence_, bytes};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  std::vector<int> gone;
  for (Reader* r : ready) {
    iovec iov{&header, sizeof header};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &frame, sizeof frame);
    if (sendmsg(r->fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header))
      ++r->inFlight;
    else if (errno == EAGAIN || errno == ENOBUFS)
      ++skipped_;
    else
      gone.push_back(r->fd);
  }
  ::close(frame);  // the readers hold it now
  for (int fd : gone) {
    ::close(fd);
    readers_.erase(std::find_if(readers_.begin(), readers_.end(), [&](const Reader& r) { return r.fd == fd; }));
  }
  return true;
}

GstFlowReturn CameraShare::on_publisher_sample(GstElement* sink, gpointer data) {
  auto* self = static_cast<CameraShare*>(data);
  gst::Sample sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
  GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
  std::lock_guard<std::mutex> streaming(gPublishing);
  if (!buffer || !self->publisher_) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  std::string why;
  const bool published = self->publisher_->publish(map.data, map.size, &why);
  gst_buffer_unmap(buffer, &map);
  // The owner's own picture goes on; only the sharing stops.
  if (!published) self->stopPublishing(why);
  return GST_FLOW_OK;
}

GstPadProbeReturn CameraShare::on_publisher_caps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<CameraShare*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  if (!soundCaps(caps)) return GST_PAD_PROBE_OK;
  std::lock_guard<std::mutex> streaming(gPublishing);
  if (self->publisher_) self->announce(caps);
  return GST_PAD_PROBE_OK;
}

GstElement* CameraShare::addPublisher(GstBin* bin, std::string* error) {
  std::string why;
  {
    // Handed to the streaming thread, which takes the same lock.
    std::lock_guard<std::mutex> streaming(gPublishing);
    publisher_ = FramePublisher::listen(socket_, &why);
  }
  if (!publisher_) {
    logOnce(lock_, "cannot share the camera with the other copies (" + why + "); this copy uses it alone");
    return nullptr;
  }
  GstElement* queue = addElement(bin, "queue", error);
  GstElement* sink = addElement(bin, "appsink", error);
  if (!queue || !sink) return nullptr;
  // A reader that falls behind loses frames; the owner never waits for it.
  g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time",
               guint64{0}, nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
               "emit-signals", TRUE, nullptr);
  g_signal_connect(sink, "new-sample", G_CALLBACK(&CameraShare::on_publisher_sample), this);
  if (!gst_element_link(queue, sink)) {
    if (error) *error = "cannot link the shared picture's sink";
    return nullptr;
  }
  gst::Pad pad(gst_element_get_static_pad(queue, "sink"));
  gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &CameraShare::on_publisher_caps, this, nullptr);
  return queue;
}

// ---- The reader's end ------------------------------------------------------

int connectToChannel(const std::string& path, long ownerPid, std::string* why) {
  bool fits = false;
  const sockaddr_un address = addressOf(path, &fits);
  if (!fits) {
    *why = path + ": the name is too long for a socket";
    return -1;
  }
  // Never waits: a connection to an owner whose queue of new readers is full
  // (it is stopped, or many connect at once) fails, and is tried again at
  // the next turn.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = errnoText("socket");
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *why = errnoText(("cannot connect to " + path).c_str());
    ::close(fd);
    return -1;
  }
  if (!peerIsUs(fd, ownerPid)) {
    *why = path + " is served by a process that is not the camera's owner";
    ::close(fd);
    return -1;
  }
  return fd;
}

Receipt receiveSharedFrame(int socket, unsigned char* into, size_t bytes, std::string* why) {
  SharedFrameHeader header{};
  char spare;  // a longer message shows as a second piece
  iovec iov[2] = {{&header, sizeof header}, {&spare, 1}};
  constexpr int kMaxFds = 4;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Receipt::Nothing;
  if (n <= 0) return Receipt::Closed;
  // Every descriptor that came is closed, whatever else is wrong.
  std::vector<int> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds) ::close(fd);
    }
  } closer{fds};
  auto malformed = [&](const std::string& text) {
    *why = "the camera's owner sent " + text;
    return Receipt::Malformed;
  };
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return malformed("a message longer than a frame's");
  if (n != static_cast<ssize_t>(sizeof header)) return malformed("a message of " + std::to_string(n) + " bytes");
  if (header.magic != kSharedFrameMagic || header.version != kSharedFrameVersion)
    return malformed("a message that is not a frame");
  if (fds.size() != 1) return malformed(std::to_string(fds.size()) + " descriptors with a frame");
  if (header.bytes != bytes)
    return malformed("a frame of " + std::to_string(header.bytes) + " bytes for pictures of " +
                     std::to_string(bytes));
  struct stat st {};
  if (fstat(fds[0], &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != bytes)
    return malformed("a frame that is not a file of its size");
  const int seals = fcntl(fds[0], F_GET_SEALS);
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_WRITE;
  if (seals < 0 || (seals & kNeeded) != kNeeded) return malformed("a frame that is not sealed");
  // pread, not a mapping: a read error is an error, never a SIGBUS.
  for (size_t done = 0; done < bytes;) {
    const ssize_t got = ::pread(fds[0], into + done, bytes - done, static_cast<off_t>(done));
    if (got <= 0) return malformed("a frame that cannot be read");
    done += static_cast<size_t>(got);
  }
  // Taken: the owner may send the next one. Never waits: an owner that does
  // not read its acknowledgements only stops getting them.
  const char ack = 1;
  (void)send(socket, &ack, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  return Receipt::Frame;
}

gst::Caps CameraShare::publishedCaps() {
  struct stat st {};
  if (::lstat(socket_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return nullptr;
  long pid = 0;
  std::string text;
  // A channel whose publisher is gone is stale: the next owner replaces it.
  if (!readAnnouncement(announcement_, &pid, &text) || !alive(pid)) return nullptr;
  gst::Caps caps(gst_caps_from_string(text.c_str()));
  if (!soundCaps(caps.get())) return nullptr;
  announcedPid_ = pid;
  return caps;
}

GstElement* CameraShare::addReceiver(GstBin* bin, const GstCaps* caps, std::string* error) {
  GstVideoInfo info;
  if (!soundCaps(caps) || !gst_video_info_from_caps(&info, caps)) {
    *error = "the shared picture's format is not sound";
    return nullptr;
  }
  GstElement* src = addElement(bin, "appsrc", error);
  if (!src) return nullptr;
  // The newest two frames at most: a receiver that falls behind drops the old.
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, "block", FALSE,
               "max-buffers", guint64{2}, "leaky-type", 2 /* downstream */, nullptr);
  channel_ = connectToChannel(socket_, announcedPid_, error);
  if (channel_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error->empty()) *error = errnoText("pipe");
    return nullptr;
  }
  receiving_ = std::thread(&CameraShare::receive, this, src, static_cast<size_t>(GST_VIDEO_INFO_SIZE(&info)));
  return src;
}

void CameraShare::receive(GstElement* source, size_t bytes) {
  auto fail = [&](const std::string& why) {
    GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, why.c_str());
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), err, nullptr));
    g_error_free(err);
  };
  for (;;) {
    pollfd fds[2] = {{channel_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(errnoText("poll"));
    }
    if (fds[1].revents) return;  // stopped
    std::unique_ptr<GstBuffer, gst::MiniObjectUnref> buffer(gst_buffer_new_allocate(nullptr, bytes, nullptr));
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE)) return fail("cannot allocate a frame");
    std::string why;
    const Receipt got = receiveSharedFrame(channel_, map.data, bytes, &why);
    gst_buffer_unmap(buffer.get(), &map);
    switch (got) {
      case Receipt::Frame:
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer.release());
        break;
      case Receipt::Nothing:
        break;
      case Receipt::Closed:
        return fail("the camera's owner has gone");
      case Receipt::Malformed:
        // Nothing more from this channel is trusted.
        return fail(why);
    }
  }
}

void CameraShare::stopReceiving() {
  if (receiving_.joinable()) {
    const char stop = 1;
    if (::write(wake_[1], &stop, 1) < 0) {
      // a full pipe has its wake-up already
    }
    receiving_.join();
  }
  for (int* fd : {&channel_, &wake_[0], &wake_[1]})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

}  // namespace glimvex
