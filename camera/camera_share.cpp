#include "camera/camera_share.h"

#include <dirent.h>
#include <fcntl.h>
#include <gst/video/video.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "camera/gst_element.h"
#include "camera/source_resolver.h"
#include "platform/media/gst_util.h"
#include "platform/media/pixbuf_util.h"

namespace glimvex {
namespace {

constexpr const char* kAnnouncementHeader = "glimvex camera channel 1";
constexpr size_t kMaxAnnouncementBytes = 8192;
constexpr guint kSharedFramesInFlight = 8;  // frames the shared memory holds: queued, sent, being read
constexpr guint kMinSharedBytes = 4u << 20;
constexpr size_t kMaxKeyChars = 40;  // a socket path must fit 108 bytes

bool ours(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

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

// shmsink names its memory /dev/shm/shmpipe.<pid>.<n> and removes it when it
// stops; a killed owner cannot. Only a dead process's, and only ours.
void removeSharedMemoryOf(long pid) {
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    long owner = 0;
    int n = 0;
    if (std::sscanf(e->d_name, "shmpipe.%ld.%d", &owner, &n) != 2 || owner != pid) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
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

}  // namespace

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

static bool transportInstalled() {
  // gst-plugins-bad is a recommendation, not a must: without it every copy
  // opens its camera alone, as before.
  if (!gst::ensureInitialised()) return false;
  for (const char* name : {"shmsink", "shmsrc"}) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) return false;
    gst_object_unref(f);
  }
  return true;
}

std::unique_ptr<CameraShare> CameraShare::open(const std::string& key, std::string* why) {
  if (key.empty()) return nullptr;
  static const bool installed = transportInstalled();
  if (!installed) {
    if (why) *why = "the GStreamer plug-ins shmsink and shmsrc are not installed";
    return nullptr;
  }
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
  std::lock_guard<std::mutex> streaming(streaming_);
  release();
}

bool CameraShare::tryOwn() {
  if (lockFd_ >= 0) return true;
  const int fd = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ours(st) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  removeStaleChannel();
  return true;
}

void CameraShare::release() {
  if (lockFd_ < 0) return;
  // The files first: nobody may find a channel that nobody publishes.
  ::unlink(announcement_.c_str());
  ::unlink(socket_.c_str());
  ::close(lockFd_);
  lockFd_ = -1;
}

void CameraShare::removeStaleChannel() {
  // We hold the lock, so whoever published before has ended or stopped.
  long pid = 0;
  std::string caps;
  struct stat st {};
  foundStale_ = ::lstat(announcement_.c_str(), &st) == 0 || ::lstat(socket_.c_str(), &st) == 0;
  if (readAnnouncement(announcement_, &pid, &caps) && pid != getpid() && !alive(pid)) removeSharedMemoryOf(pid);
  ::unlink(announcement_.c_str());
  // shmsink would move to another name rather than replace a socket.
  ::unlink(socket_.c_str());
}

void CameraShare::announce(const GstCaps* caps) {
  gst::String text(gst_caps_to_string(caps));
  if (!text) return;
  const std::string body = std::string(kAnnouncementHeader) + "\npid " + std::to_string(getpid()) + "\ncaps " +
                           text.get() + "\n";
  std::string temp = announcement_ + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return;
  const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ::close(fd);
  // Whole or not at all: a reader never sees half an announcement.
  if (!written || ::rename(temp.c_str(), announcement_.c_str()) != 0) ::unlink(temp.c_str());
}

GstPadProbeReturn CameraShare::on_publisher_event(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<CameraShare*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) {
    // Upstream allocates in its own memory: shmsink's would make the owner's
    // own picture wait whenever a slow reader holds the shared area.
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    return GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION ? GST_PAD_PROBE_HANDLED : GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstVideoInfo video;
  if (!soundCaps(caps) || !gst_video_info_from_caps(&video, caps)) return GST_PAD_PROBE_OK;
  // Room for a few frames in flight; set before the first frame is written.
  GstElement* queue = gst_pad_get_parent_element(pad);
  if (queue) {
    GstPad* src = gst_element_get_static_pad(queue, "src");
    GstPad* peer = src ? gst_pad_get_peer(src) : nullptr;
    GstElement* sink = peer ? gst_pad_get_parent_element(peer) : nullptr;
    if (sink) {
      const guint bytes = static_cast<guint>(std::min<gsize>(GST_VIDEO_INFO_SIZE(&video) * kSharedFramesInFlight,
                                                             G_MAXUINT / 2));
      g_object_set(sink, "shm-size", std::max(bytes, kMinSharedBytes), nullptr);
      gst_object_unref(sink);
    }
    if (peer) gst_object_unref(peer);
    if (src) gst_object_unref(src);
    gst_object_unref(queue);
  }
  std::lock_guard<std::mutex> streaming(self->streaming_);
  self->announce(caps);
  return GST_PAD_PROBE_OK;
}

GstElement* CameraShare::addPublisher(GstBin* bin, std::string* error) {
  { std::lock_guard<std::mutex> names(streaming_); }  // hands the names to the streaming thread
  GstElement* queue = addElement(bin, "queue", error);
  GstElement* sink = addElement(bin, "shmsink", error);
  if (!queue || !sink) return nullptr;
  // A reader that falls behind loses frames; the owner never waits for it.
  g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time",
               guint64{0}, nullptr);
  g_object_set(sink, "socket-path", socket_.c_str(), "perms", 0600u, "wait-for-connection", FALSE, "sync", FALSE,
               "async", FALSE, "enable-last-sample", FALSE, nullptr);
  if (!gst_element_link(queue, sink)) {
    if (error) *error = "cannot link the shared picture's sink";
    return nullptr;
  }
  gst::Pad pad(gst_element_get_static_pad(queue, "sink"));
  gst_pad_add_probe(pad.get(),
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                    &CameraShare::on_publisher_event, this, nullptr);
  return queue;
}

gst::Caps CameraShare::publishedCaps() const {
  struct stat st {};
  if (::lstat(socket_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return nullptr;
  long pid = 0;
  std::string text;
  // A channel whose publisher is gone is stale: the next owner replaces it.
  if (!readAnnouncement(announcement_, &pid, &text) || !alive(pid)) return nullptr;
  gst::Caps caps(gst_caps_from_string(text.c_str()));
  if (!soundCaps(caps.get())) return nullptr;
  return caps;
}

GstElement* CameraShare::addReceiver(GstBin* bin, const GstCaps* caps, std::string* error) {
  GstElement* src = addElement(bin, "shmsrc", error);
  GstElement* filter = addElement(bin, "capsfilter", error);
  if (!src || !filter) return nullptr;
  g_object_set(src, "socket-path", socket_.c_str(), "is-live", TRUE, "do-timestamp", TRUE, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  if (!gst_element_link(src, filter)) {
    if (error) *error = "cannot link the shared picture's source";
    return nullptr;
  }
  return filter;
}

}  // namespace glimvex
