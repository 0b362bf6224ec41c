// One camera for every copy of the program that one user runs. XScreenSaver
// starts a copy per screen, and a camera streams to one process at a time:
// the copy that owns the camera publishes its picture, the others show it.
// doc/camera-sharing.md says why it works this way; this file and its .cpp
// are the whole of it: the election, the channel's files, and the transport.
//
// Who owns the camera is settled by an flock'd lock file per camera in the
// user's private folder: the lock holder owns it. The kernel lets the lock
// go when its holder ends, however it ends, so a lock is never stale; the
// channel files a crashed owner left behind are, and the next owner removes
// them before it publishes. A copy that does not get the lock receives the
// picture once the owner has published its channel, and takes the lock
// itself when the owner goes.
//
// The transport is our own: every frame is a sealed memfd, space reserved
// before it is written, passed over the channel's Unix socket (SCM_RIGHTS).
// The owner never waits for a reader: one that has not taken its last frames
// loses the next ones. A reader checks every message and frame (its size,
// its seals) and reads it with pread, never through a mapping, so nothing a
// peer sends can make it read past what it was given.
//
// Private: the folder is $XDG_RUNTIME_DIR/glimvex (else /tmp/glimvex-UID,
// for runs without a session such as `env -i`), made 0700 and used only
// when it is a real folder of ours that nobody else may enter; the socket,
// the lock and the announcement are 0600, and both ends of a connection
// check that the other runs as this user.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/gst_util.h"

namespace glimvex {

struct ResolvedSource;
class CameraShare;
class GstCapture;
enum class CaptureRole;

// The folder the channels live in, made when missing; nullopt (and *why)
// when it cannot be made private (someone else's, a symlink, open to others).
std::optional<std::string> privateShareFolder(std::string* why);

// The name a camera's channel goes by; "" for sources that are not shared
// (files, test patterns, URIs: every copy can open those by itself).
std::string shareKeyFor(const ResolvedSource& source);

// ---- The election ----------------------------------------------------------

// Opens the camera of `key` in one role: alone (no share), as the owner (with
// the share whose lock it holds) or receiving `caps` from the owner (with a
// share that holds no lock). Waits at most `timeoutSeconds` for a first picture.
using OpenInRole = std::function<std::unique_ptr<GstCapture>(
    CaptureRole role, std::unique_ptr<CameraShare> share, const GstCaps* caps, double timeoutSeconds,
    std::string* error)>;

// How a camera is opened among the copies of the program: owned when its
// lock is free, received while another copy owns it, opened alone when
// sharing is off. Null (and *error) when no picture came in `timeoutSeconds`
// or `cancel` turned true.
std::unique_ptr<GstCapture> openAmongCopies(const std::string& key, double timeoutSeconds,
                                            const std::atomic<bool>* cancel, const OpenInRole& openInRole,
                                            std::string* error);

// ---- The transport ---------------------------------------------------------

// What precedes every frame on the socket, with exactly one descriptor.
struct SharedFrameHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t sequence;
  uint64_t bytes;
};
inline constexpr uint32_t kSharedFrameMagic = 0x46585647;  // "GVXF"
inline constexpr uint32_t kSharedFrameVersion = 1;
// Frames a reader may hold before it loses the next ones.
inline constexpr int kSharedFramesInFlight = 2;
inline constexpr size_t kMaxSharedReaders = 16;

// The owner's end: a listening socket and the readers connected to it. Only
// ever used from one thread (the owner's streaming thread).
class FramePublisher {
 public:
  // Listens at `path` (0600); null and *why when it cannot.
  static std::unique_ptr<FramePublisher> listen(const std::string& path, std::string* why);
  explicit FramePublisher(int listeningFd) : listening_(listeningFd) {}
  ~FramePublisher();
  FramePublisher(const FramePublisher&) = delete;
  FramePublisher& operator=(const FramePublisher&) = delete;

  // Takes in new readers, then hands the frame to every reader with room for
  // it, never waiting. False (and *why) when the memory for the frame cannot
  // be reserved: nothing was written then.
  bool publish(const unsigned char* data, size_t bytes, std::string* why);
  size_t readers() const { return readers_.size(); }
  uint64_t framesSkipped() const { return skipped_; }

 private:
  struct Reader {
    int fd;
    int inFlight;
  };
  void acceptReaders();
  bool readAcknowledgements(Reader& reader);  // false: the reader has gone
  int listening_ = -1;
  std::vector<Reader> readers_;
  uint64_t sequence_ = 0;
  uint64_t skipped_ = 0;
};

// The reader's end of one message.
enum class Receipt { Frame, Nothing, Closed, Malformed };
// Takes one message off a reader's socket without waiting. A Frame's `bytes`
// bytes are in `into`, and acknowledged to the owner; a Malformed one (and
// why) means the channel cannot be trusted any more.
Receipt receiveSharedFrame(int socket, unsigned char* into, size_t bytes, std::string* why);
// Connects to the channel's socket, refusing a peer that is not this user
// (or, when `ownerPid` > 0, not that process); -1 and *why otherwise.
int connectToChannel(const std::string& path, long ownerPid, std::string* why);

// ---- The channel of one camera ---------------------------------------------

class CameraShare {
 public:
  // The channel of `key` in the private folder; null (and *why) when there
  // is no private folder.
  static std::unique_ptr<CameraShare> open(const std::string& key, std::string* why);
  // The owner takes the published channel down before it lets the lock go.
  ~CameraShare();
  CameraShare(const CameraShare&) = delete;
  CameraShare& operator=(const CameraShare&) = delete;

  enum class Lock { Owned, Held, Unusable };
  // Takes the camera's lock without waiting. Held: another copy owns the
  // camera. Unusable (and *why): the lock's name is not a lock file of ours
  // (a FIFO, a folder, a link) or cannot be made, so the camera is not shared.
  // What an earlier owner left is removed once the lock is taken.
  Lock tryOwn(std::string* why = nullptr);
  bool owns() const { return lockFd_ >= 0; }
  // The last tryOwn found a channel an owner had left behind: that owner was
  // killed, and its camera may still be closing in the kernel.
  bool tookOverFromCrash() const { return foundStale_; }
  // Lets the lock go and removes the lock file (the owner's pipeline must be
  // down first).
  void release();

  // Owner: the publishing end (a leaky queue into an appsink whose frames go
  // to the readers), added to `bin`; link the raw picture into what it
  // returns. Null without an error when the channel cannot be made: the
  // camera is then this copy's alone.
  GstElement* addPublisher(GstBin* bin, std::string* error);

  // Another copy: the caps of the published picture, once the owner has
  // published a channel that is ours and sound; null otherwise.
  gst::Caps publishedCaps();
  // The receiving end (an appsrc of `caps` fed from the channel), added to
  // `bin`; null and *error when the channel cannot be reached.
  GstElement* addReceiver(GstBin* bin, const GstCaps* caps, std::string* error);
  // Ends the receiving thread; at once, whatever the owner does.
  void stopReceiving();

  const std::string& socketPath() const { return socket_; }
  const std::string& lockPath() const { return lock_; }
  const std::string& announcementPath() const { return announcement_; }

 private:
  CameraShare() = default;
  void removeStaleChannel();
  void announce(const GstCaps* caps);
  void stopPublishing(const std::string& why);
  void receive(GstElement* source, size_t bytes);
  static GstPadProbeReturn on_publisher_caps(GstPad* pad, GstPadProbeInfo* info, gpointer data);
  static GstFlowReturn on_publisher_sample(GstElement* sink, gpointer data);

  std::string folder_, lock_, socket_, announcement_;
  int lockFd_ = -1;
  bool foundStale_ = false;
  // Owner: used on the publishing branch's streaming thread, under the
  // publishing lock (camera_share.cpp).
  std::unique_ptr<FramePublisher> publisher_;
  // Receiver.
  long announcedPid_ = 0;
  int channel_ = -1;
  int wake_[2] = {-1, -1};
  std::thread receiving_;
};

}  // namespace glimvex
