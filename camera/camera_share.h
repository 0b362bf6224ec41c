// One camera for every copy of the program that one user runs. XScreenSaver
// starts a copy per screen, and a camera streams to one process at a time:
// the copy that owns the camera publishes its picture, the others show it.
//
// The transport, chosen here and nowhere else: GStreamer's shmsink / shmsrc
// (gst-plugins-bad). Raw frames go through shared memory, announced over a
// Unix socket; no daemon, nothing to install beyond a GStreamer plug-in, and
// it works under any session (PipeWire's camera portal needs a running
// PipeWire session, which XScreenSaver's X11 sessions often lack). What is
// shared is the picture as it comes from the camera, before any crop or
// scale, so that every copy keeps its own window's shape and detail.
//
// Who owns the camera is settled by an flock'd lock file per camera in the
// user's private folder: the lock holder owns it. The kernel lets the lock
// go when its holder ends, however it ends (quit, SIGTERM, a crash,
// SIGKILL), so a lock is never stale; the channel files a crashed owner left
// behind are, and the next owner removes them before it publishes. A copy
// that does not get the lock connects to the channel once the owner has
// published it, and takes the lock itself when the owner goes.
//
// Private: the folder is $XDG_RUNTIME_DIR/glimvex (else /tmp/glimvex-UID,
// for runs without a session such as `env -i`), made 0700 and used only
// when it is a real folder of ours that nobody else may enter; the socket,
// the lock and the announcement are 0600, and so is the shared memory.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/media/gst_util.h"

namespace glimvex {

struct ResolvedSource;

// The folder the channels live in, made when missing; nullopt (and *why)
// when it cannot be made private (someone else's, a symlink, open to others).
std::optional<std::string> privateShareFolder(std::string* why);

// The name a camera's channel goes by; "" for sources that are not shared
// (files, test patterns, URIs: every copy can open those by itself).
std::string shareKeyFor(const ResolvedSource& source);

class CameraShare {
 public:
  // The channel of `key` in the private folder; null (and *why) when there
  // is no private folder.
  static std::unique_ptr<CameraShare> open(const std::string& key, std::string* why);
  // The owner takes the published channel down before it lets the lock go.
  ~CameraShare();
  CameraShare(const CameraShare&) = delete;
  CameraShare& operator=(const CameraShare&) = delete;

  // Takes the camera's lock without waiting; true when this copy owns the
  // camera now. What an earlier owner left is removed first.
  bool tryOwn();
  bool owns() const { return lockFd_ >= 0; }
  // The last tryOwn found a channel an owner had left behind: that owner was
  // killed, and its camera may still be closing in the kernel.
  bool tookOverFromCrash() const { return foundStale_; }
  // Lets the lock go (the owner's pipeline must be down first).
  void release();

  // Owner: the publishing end (a leaky queue into the shmsink), added to
  // `bin`; link the raw picture into what it returns. Null and *error when
  // an element is missing.
  GstElement* addPublisher(GstBin* bin, std::string* error);

  // Another copy: the caps of the published picture, once the owner has
  // published a channel that is ours and sound; null otherwise.
  gst::Caps publishedCaps() const;
  // The receiving end (shmsrc and a capsfilter of `caps`), added to `bin`;
  // returns its last element. Null and *error when an element is missing.
  GstElement* addReceiver(GstBin* bin, const GstCaps* caps, std::string* error);

  const std::string& socketPath() const { return socket_; }
  const std::string& lockPath() const { return lock_; }
  const std::string& announcementPath() const { return announcement_; }

 private:
  CameraShare() = default;
  void removeStaleChannel();
  void announce(const GstCaps* caps);
  static GstPadProbeReturn on_publisher_event(GstPad* pad, GstPadProbeInfo* info, gpointer data);

  std::string folder_, lock_, socket_, announcement_;
  // Held by the publisher's probe on the streaming thread while it reads the
  // names, and taken where they were set and where they go: an order the
  // thread sanitizer can see (GStreamer's start and join of that thread go
  // through GLib's futexes, which it cannot).
  std::mutex streaming_;
  int lockFd_ = -1;
  bool foundStale_ = false;
};

}  // namespace glimvex
