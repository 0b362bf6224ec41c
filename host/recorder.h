// --record: the headless frames as a WebM video, encoded by GStreamer
// (appsrc -> videoconvert -> vp8enc -> webmmux -> filesink).
//
// The encoder runs single-threaded at a fixed speed, the muxer gets a fixed
// creation date and track id, so the same frames give the same video. A
// regular file appears under its name only when the video is complete: it is
// written beside it under a private temporary name and renamed at the end. A
// FIFO, a device or /dev/stdout is streamed into directly
// (platform/output_file.h).
#pragma once

#include <memory>
#include <string>

typedef struct _GstElement GstElement;

namespace glimvex {
class OutputFile;
}

namespace glimvex::host {

class WebmRecorder {
 public:
  // A recorder for width x height RGBA frames at `framesPerSecond`; null with
  // the reason in *error when the pipeline cannot be built (missing plug-in,
  // unwritable folder).
  static std::unique_ptr<WebmRecorder> open(const std::string& path, int width, int height,
                                            int framesPerSecond, std::string* error);
  // The same into a file opened beforehand (its checks done before any work).
  static std::unique_ptr<WebmRecorder> open(std::unique_ptr<OutputFile> file, int width, int height,
                                            int framesPerSecond, std::string* error);
  // Abandons an unfinished video: the temporary file is removed.
  ~WebmRecorder();
  WebmRecorder(const WebmRecorder&) = delete;
  WebmRecorder& operator=(const WebmRecorder&) = delete;

  // One frame of width * height * 4 bytes, top row first. False (with the
  // reason in *error) when the pipeline has failed.
  bool addFrame(const unsigned char* rgba, std::string* error);
  // Ends the stream, waits for the file to be complete and moves it into place.
  bool finish(std::string* error);

  long framesAdded() const { return frames_; }

 private:
  WebmRecorder() = default;
  bool checkBus(std::string* error);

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
