// --record and the window's r key: frames as a video, encoded by GStreamer. The name
// says the format: WebM (.webm, VP8), Matroska (.mkv, VP8) or MP4 (.mp4,
// H.264 through whichever encoder is installed: openh264enc from
// gstreamer1.0-plugins-bad, else x264enc from gstreamer1.0-plugins-ugly);
// a name without an extension (a FIFO, a device) gets WebM.
//
// The encoder runs single-threaded at a fixed speed, the muxer gets a fixed
// creation date and track id, so the same frames give the same video. A
// regular file appears under its name only when the video is complete
// (platform/core/output_file.h). A FIFO, a device or /dev/stdout gets a stream
// that needs no seeking, written by the caller's thread: a reader that stops
// reading holds only that write, which a stop request ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace glimvex {
class OutputFile;
}

namespace glimvex::host {

enum class VideoFormat { WebM, Matroska, MP4 };

// The format a file name asks for by its extension (any case), WebM without
// one; nothing for any other extension.
std::optional<VideoFormat> videoFormatFor(const std::string& name);
// "WebM (.webm), Matroska (.mkv) or MP4 (.mp4)", for messages.
const char* supportedVideoNames();

class VideoRecorder {
 public:
  // A recorder for width x height RGBA frames at `framesPerSecond`, in the
  // format its name asks for; null with the reason in *error when the
  // pipeline cannot be built (missing plug-in, unwritable folder).
  static std::unique_ptr<VideoRecorder> open(const std::string& path, int width, int height,
                                             int framesPerSecond, std::string* error);
  // The same into a file opened beforehand (its checks done before any work).
  static std::unique_ptr<VideoRecorder> open(std::unique_ptr<OutputFile> file, int width, int height,
                                             int framesPerSecond, std::string* error);
  // Abandons an unfinished video: its file is dropped.
  ~VideoRecorder();
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;

  // One frame of width * height * 4 bytes, top row first. False (with the
  // reason in *error) when the pipeline has failed or a stop was asked for.
  bool addFrame(const unsigned char* rgba, std::string* error);
  // Ends the stream, waits for the file to be complete and moves it into place.
  bool finish(std::string* error);

  long framesAdded() const { return frames_; }
  // Where the video goes; after finish(), the name it got.
  const std::string& path() const;

 private:
  VideoRecorder() = default;
  // Passes on what the encoder has made (streams only) and reports a failed
  // pipeline; waits up to `wait` nanoseconds for an error. False on failure.
  bool service(unsigned long long wait, std::string* error);
  std::string errorText(GstMessage* msg) const;

  std::unique_ptr<OutputFile> file_;
  int width_ = 0;
  int height_ = 0;
  int fps_ = 40;
  long frames_ = 0;
  bool finished_ = false;
  struct Pipeline;
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace glimvex::host
