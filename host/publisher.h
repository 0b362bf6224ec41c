// --publish-camera: the picture the view shows, offered to other programs as
// a PipeWire camera (a node with media.class Video/Source and media.role
// Camera), which browsers, OBS and recorders pick like any webcam.
//
// A front end attaches the publisher to a view's presenting surface; the
// surface reads every frame back through a pixel buffer, a frame late, and
// hands it over. The publisher copies it into a buffer and leaves it to the
// pipeline's own thread (flip, scale into the published size with black
// borders, colour conversion, PipeWire). Nothing on the view's side ever
// waits: a frame the pipeline has no room for, because a consumer lags or
// none is connected, is dropped and the next one goes instead.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace glimvex::host {

class PresentingSurface;

// The raw formats the camera may be offered in: YUY2 is what webcams send
// and every consumer takes; NV12 suits hardware encoders; BGRx and RGBx keep
// the colours exact.
enum class PublishFormat { YUY2, NV12, BGRx, RGBx };

std::optional<PublishFormat> publishFormatForName(const std::string& name);  // any case
const char* publishFormatName(PublishFormat format);

struct PublishSettings {
  std::string name = "Glimvex";  // node.name and node.description
  int width = 1280;
  int height = 720;
  double framesPerSecond = 40;  // the view's rate
  PublishFormat format = PublishFormat::YUY2;
  // Flip the mirror the screen shows back, for the people watching.
  bool unmirrored = false;
};

inline constexpr const char* kDefaultPublishName = "Glimvex";

struct Options;
// The command line's camera (--publish-camera's name, --publish-size,
// --publish-format, --publish-unmirrored) at the view's rate.
PublishSettings publishSettingsFrom(const Options& options, double framesPerSecond);

class CameraPublisher {
 public:
  // The PipeWire node is up when this returns; null, with one line's worth
  // of reason in *error, when there is no PipeWire to publish to (no
  // daemon, or GStreamer's PipeWire plug-in is not installed).
  static std::unique_ptr<CameraPublisher> open(const PublishSettings& settings, std::string* error);
  // open(), and one line on standard error either way: what is published,
  // or why nothing is (the run goes on without it).
  static std::unique_ptr<CameraPublisher> start(const PublishSettings& settings);
  // Takes the node down.
  ~CameraPublisher();
  CameraPublisher(const CameraPublisher&) = delete;
  CameraPublisher& operator=(const CameraPublisher&) = delete;

  // Feeds every frame `surface` presents from now on into the camera, until
  // detach() or the publisher goes. One surface at a time.
  void attach(PresentingSurface& surface);
  void detach();

  // One frame as drawn, RGBA of any size, rows bottom first when `bottomUp`
  // (GL's order). Never waits.
  void pushFrame(const unsigned char* rgba, int width, int height, bool bottomUp);
  // False once the pipeline has failed for good (the PipeWire daemon went
  // away, say), with the reason in *error; the caller then drops it.
  bool healthy(std::string* error);

  const PublishSettings& settings() const { return settings_; }
  long framesPushed() const { return pushed_; }
  // Frames that went out to PipeWire (the rest were dropped on the way).
  long framesSent() const { return sent_.load(); }

 private:
  CameraPublisher() = default;
  struct Pipeline;
  PublishSettings settings_;
  std::unique_ptr<Pipeline> pipeline_;
  PresentingSurface* surface_ = nullptr;
  long pushed_ = 0;
  std::atomic<long> sent_{0};
  int width_ = 0;  // of the frames pushed so far; the caps follow a change
  int height_ = 0;
  bool failed_ = false;
  bool opened_ = false;  // up and running once; its counts are worth a line
};

}  // namespace glimvex::host
