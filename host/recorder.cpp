#include "host/recorder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/media/gst_util.h"
#include "platform/core/output_file.h"
#include "platform/core/stop_signals.h"

namespace glimvex::host {

struct VideoRecorder::Pipeline {
  gst::Element pipeline;
  GstElement* source = nullptr;  // owned by the pipeline
  GstElement* sink = nullptr;    // owned by the pipeline: fdsink, or appsink for a stream
  bool stream = false;           // the encoded bytes come back to us (appsink)
  guint64 maxQueued = 0;         // bytes of frames appsrc may hold
  bool ended = false;            // the end of stream reached the sink
  gst::Bus bus;
};

namespace {

// How long one wait for the encoder lasts before a stop request is looked at.
constexpr GstClockTime kWaitSlice = 2 * GST_MSECOND;
// Generous: encoding is fast, but a big video on a slow machine takes time.
constexpr gint64 kFinishSeconds = 300;

GstElement* addElement(GstElement* bin, const char* factory, const char* name, std::string* missing) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) {
    if (missing->empty()) *missing = factory;
    return nullptr;
  }
  gst_bin_add(GST_BIN(bin), e);
  return e;
}

// The H.264 encoders Debian ships, the first one installed; null when none is.
const char* h264Encoder() {
  for (const char* name : {"openh264enc", "x264enc"}) {
    if (gst::Object<GstElementFactory> f{gst_element_factory_find(name)}) return name;
  }
  return nullptr;
}

// openh264enc drains the library at the end of the stream by asking it to
// encode no picture, which the library refuses with an
// "[OpenH264] ... cmInitParaError" line of its own on standard error; no
// property turns that trace off. The element holds no pictures back (each
// frame is encoded as it comes), so the end of the stream is passed on
// around it: the same file, without the line.
void passEndOfStreamAround(GstElement* encoder) {
  GstPad* in = gst_element_get_static_pad(encoder, "sink");
  gst_pad_add_probe(
      in, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer element) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
        GstPad* out = gst_element_get_static_pad(static_cast<GstElement*>(element), "src");
        gst_pad_push_event(out, gst_event_new_eos());
        gst_object_unref(out);
        return GST_PAD_PROBE_DROP;
      },
      encoder, nullptr);
  gst_object_unref(in);
}

}  // namespace

std::optional<VideoFormat> videoFormatFor(const std::string& name) {
  const std::string ext = glimvex::lowerCaseExtension(name);
  if (ext.empty() || ext == "webm") return VideoFormat::WebM;
  if (ext == "mkv") return VideoFormat::Matroska;
  if (ext == "mp4") return VideoFormat::MP4;
  return std::nullopt;
}

const char* supportedVideoNames() { return "WebM (.webm), Matroska (.mkv) or MP4 (.mp4)"; }

std::unique_ptr<VideoRecorder> VideoRecorder::open(const std::string& path, int width, int height,
                                                   int framesPerSecond, std::string* error) {
  if (width <= 0 || height <= 0 || framesPerSecond <= 0) {
    if (error) *error = "bad video size";
    return nullptr;
  }
  std::unique_ptr<OutputFile> file = OutputFile::open(path, error);
  if (!file) return nullptr;
  return open(std::move(file), width, height, framesPerSecond, error);
}

namespace {

// What a file's name asks for: the container, and for MP4 the H.264 encoder
// that is installed.
struct VideoPlan {
  VideoFormat format = VideoFormat::WebM;
  const char* h264 = nullptr;
};

std::optional<VideoPlan> planFor(const std::string& path, std::string* error) {
  const std::optional<VideoFormat> format = videoFormatFor(path);
  if (!format) {
    *error = "cannot write " + path + ": videos are " + supportedVideoNames();
    return std::nullopt;
  }
  VideoPlan plan{*format, *format == VideoFormat::MP4 ? h264Encoder() : nullptr};
  if (plan.format == VideoFormat::MP4 && !plan.h264) {
    *error = "no H.264 encoder for an MP4 video: install gstreamer1.0-plugins-bad (openh264enc) or "
             "gstreamer1.0-plugins-ugly (x264enc), or record a .webm";
    return std::nullopt;
  }
  return plan;
}

// The recording pipeline's elements, in the order they are linked.
struct VideoElements {
  GstElement* source = nullptr;
  GstElement* convert = nullptr;
  GstElement* filter = nullptr;
  GstElement* encoder = nullptr;
  GstElement* parse = nullptr;  // MP4 only
  GstElement* mux = nullptr;
  GstElement* sink = nullptr;
};

// Adds them to `bin`; the first factory that is not installed in *missing.
VideoElements addVideoElements(GstElement* bin, const VideoPlan& plan, bool stream, std::string* missing) {
  VideoElements e;
  const bool mp4 = plan.format == VideoFormat::MP4;
  e.source = addElement(bin, "appsrc", "frames", missing);
  e.convert = addElement(bin, "videoconvert", nullptr, missing);
  e.filter = addElement(bin, "capsfilter", nullptr, missing);
  e.encoder = addElement(bin, mp4 ? plan.h264 : "vp8enc", nullptr, missing);
  // openh264enc gives a byte stream, which the MP4 muxer takes only parsed.
  e.parse = mp4 ? addElement(bin, std::strcmp(plan.h264, "openh264enc") == 0 ? "h264parse" : "capsfilter", nullptr,
                             missing)
                : nullptr;
  const char* muxer =
      plan.format == VideoFormat::WebM ? "webmmux" : plan.format == VideoFormat::Matroska ? "matroskamux" : "mp4mux";
  e.mux = addElement(bin, muxer, nullptr, missing);
  // A regular file is written (and, for the index, sought back into) by
  // fdsink; a stream comes back to us through appsink.
  e.sink = addElement(bin, stream ? "appsink" : "fdsink", "out", missing);
  return e;
}

// Our RGBA frames in, turned into what the encoders take, one thread.
void configureFrames(const VideoElements& e, int width, int height, int framesPerSecond, guint64 maxQueued) {
  gst::Caps rgba(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, width,
                                     "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                     framesPerSecond, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
  g_object_set(e.source, "caps", rgba.get(), "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "max-bytes",
               maxQueued, nullptr);
  g_object_set(e.convert, "n-threads", 1u, nullptr);
  gst::Caps i420(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr));
  g_object_set(e.filter, "caps", i420.get(), nullptr);
}

// The encoder and muxer set so that the same frames give the same bytes.
void configureEncoding(const VideoElements& e, const VideoPlan& plan, int width, int height, int framesPerSecond,
                       bool stream) {
  const double bitsPerSecond = std::min(static_cast<double>(width) * height * framesPerSecond * 0.12, 2.0e9);
  if (plan.format != VideoFormat::MP4) {
    // Realtime mode with a negative cpu-used is a fixed speed: libvpx then
    // never adapts to how long frames took, so the output only depends on the
    // pictures. One thread, no look-ahead.
    g_object_set(e.encoder, "threads", 1, "deadline", static_cast<gint64>(1), "cpu-used", -4, "lag-in-frames", 0,
                 "keyframe-max-dist", 4 * framesPerSecond, "target-bitrate", static_cast<gint>(bitsPerSecond),
                 nullptr);
    g_autoptr(GDateTime) created = g_date_time_new_utc(2000, 1, 1, 0, 0, 0);
    g_object_set(e.mux, "creation-time", created, "writing-app", "Glimvex", nullptr);
    // A stream is written once, front to back, without cues to seek back for.
    if (stream) g_object_set(e.mux, "streamable", TRUE, nullptr);
  } else if (std::strcmp(plan.h264, "openh264enc") == 0) {
    // One thread and no frame skipping: the same pictures give the same stream.
    gst_util_set_object_arg(G_OBJECT(e.encoder), "rate-control", "bitrate");
    g_object_set(e.encoder, "multi-thread", 1u, "enable-frame-skip", FALSE, "gop-size", 4u * framesPerSecond,
                 "bitrate", static_cast<guint>(std::min(bitsPerSecond, 2.0e9)), nullptr);
    passEndOfStreamAround(e.encoder);
  } else {
    gst_util_set_object_arg(G_OBJECT(e.encoder), "speed-preset", "veryfast");
    g_object_set(e.encoder, "threads", 1u, "key-int-max", 4u * framesPerSecond, "bitrate",
                 static_cast<guint>(std::max(1.0, bitsPerSecond / 1000)), nullptr);
    gst::Caps avc(gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "avc", nullptr));
    g_object_set(e.parse, "caps", avc.get(), nullptr);
  }
  // MP4 into a stream: fragments, each complete when written, no index at the end.
  if (plan.format == VideoFormat::MP4 && stream) g_object_set(e.mux, "fragment-duration", 1000u, nullptr);
}

}  // namespace

std::unique_ptr<VideoRecorder> VideoRecorder::open(std::unique_ptr<OutputFile> file, int width, int height,
                                                   int framesPerSecond, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<VideoRecorder> {
    if (error) *error = why;
    return nullptr;
  };
  if (!gst::ensureInitialised()) return fail("GStreamer could not be initialised");
  if (!file) return fail("no file to record to");
  if (width <= 0 || height <= 0 || framesPerSecond <= 0) return fail("bad video size");
  const std::string path = file->path();
  std::string why;
  const std::optional<VideoPlan> plan = planFor(path, &why);
  if (!plan) return fail(why);

  std::unique_ptr<VideoRecorder> r(new VideoRecorder());
  r->width_ = width;
  r->height_ = height;
  r->fps_ = framesPerSecond;

  auto p = std::make_unique<Pipeline>();
  p->pipeline.reset(gst_pipeline_new("glimvex-record"));
  gst_object_ref_sink(p->pipeline.get());
  p->stream = file->direct();
  GstElement* bin = p->pipeline.get();
  std::string missing;
  const VideoElements e = addVideoElements(bin, *plan, p->stream, &missing);
  r->pipeline_ = std::move(p);  // from here on the destructor cleans up
  if (!missing.empty()) return fail("the GStreamer element " + missing + " is not installed");

  // Never drop or queue up frames without bound; addFrame() waits for room
  // itself, so that a failed pipeline or a stop cannot leave it blocked.
  r->pipeline_->maxQueued = static_cast<guint64>(width) * height * 4 * 4;
  configureFrames(e, width, height, framesPerSecond, r->pipeline_->maxQueued);
  configureEncoding(e, *plan, width, height, framesPerSecond, r->pipeline_->stream);
  if (r->pipeline_->stream) {
    g_object_set(e.sink, "sync", FALSE, "max-buffers", 0u, "drop", FALSE, "wait-on-eos", FALSE, nullptr);
  } else {
    g_object_set(e.sink, "fd", file->fd(), nullptr);
  }
  r->file_ = std::move(file);

  // The muxer draws its track id from GLib's generator when it is linked:
  // a fixed seed makes the same frames give the same file, byte for byte.
  g_random_set_seed(0x676c6d76);
  const bool linked = e.parse ? gst_element_link_many(e.source, e.convert, e.filter, e.encoder, e.parse, e.mux, e.sink,
                                                      nullptr)
                              : gst_element_link_many(e.source, e.convert, e.filter, e.encoder, e.mux, e.sink, nullptr);
  if (!linked) return fail("cannot link the recording pipeline");
  r->pipeline_->source = e.source;
  r->pipeline_->sink = e.sink;
  r->pipeline_->bus.reset(gst_element_get_bus(bin));
  if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    why.clear();
    r->service(0, &why);
    return fail("cannot start recording to " + path + (why.empty() ? "" : ": " + why));
  }
  return r;
}

const std::string& VideoRecorder::path() const {
  static const std::string none;
  return file_ ? file_->path() : none;
}

VideoRecorder::~VideoRecorder() {
  // The pipeline lets go of the file before the file goes.
  if (pipeline_ && pipeline_->pipeline) gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_NULL);
  pipeline_.reset();
  file_.reset();
}

std::string VideoRecorder::errorText(GstMessage* msg) const {
  GError* raw = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &raw, &debug);
  gst::Error err(raw);
  gst::String dbg(debug);
  std::string text = err ? err->message : "unknown GStreamer error";
  if (pipeline_ && GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline_->sink) && file_) {
    // The sink's trouble is the file's: say which file, and the system's reason
    // (the last line of the details) rather than "fdsink0".
    if (err && err->domain == GST_RESOURCE_ERROR && err->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT) {
      return file_->failure(std::strerror(ENOSPC));
    }
    if (dbg) {
      // fdsink ends its details with the system's words: "...descriptor 4: File too large".
      std::string details = dbg.get();
      const size_t eol = details.find_last_of('\n');
      if (eol != std::string::npos) details = details.substr(eol + 1);
      const size_t colon = details.rfind(": ");
      if (colon != std::string::npos) details = details.substr(colon + 2);
      if (!details.empty()) return file_->failure(details);
    }
    return file_->failure(text);
  }
  if (GST_MESSAGE_SRC(msg)) text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))) + ": " + text;
  return text;
}

bool VideoRecorder::service(unsigned long long wait, std::string* error) {
  if (!pipeline_ || !pipeline_->bus) return false;
  if (pipeline_->stream) {
    // Whatever the muxer has made goes to the stream now; a reader that does
    // not read holds this write, and only a stop ends that.
    while (gst::Sample s{gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline_->sink), 0)}) {
      GstBuffer* buffer = gst_sample_get_buffer(s.get());
      GstMapInfo map;
      if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) continue;
      const bool written = file_->write(map.data, map.size, error);
      gst_buffer_unmap(buffer, &map);
      if (!written) return false;
    }
  }
  if (stopSignal()) {
    if (error) *error = file_->failure("interrupted");
    return false;
  }
  // Popping with a filter drops what does not match: the end of stream is
  // taken here too and remembered.
  gst::Message msg{gst_bus_timed_pop_filtered(pipeline_->bus.get(), wait,
                                              static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))};
  if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS) pipeline_->ended = true;
  if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
    if (error) *error = errorText(msg.get());
    return false;
  }
  return true;
}

bool VideoRecorder::addFrame(const unsigned char* rgba, std::string* error) {
  if (finished_ || !pipeline_) return false;
  if (!service(0, error)) return false;
  // Room for the frame: the encoder works through what it holds.
  while (gst_app_src_get_current_level_bytes(GST_APP_SRC(pipeline_->source)) >= pipeline_->maxQueued) {
    if (!service(kWaitSlice, error)) return false;
  }
  const gsize bytes = static_cast<gsize>(width_) * height_ * 4;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_fill(buffer, 0, rgba, bytes);
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(static_cast<guint64>(frames_), GST_SECOND, fps_);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(static_cast<guint64>(frames_ + 1), GST_SECOND, fps_) -
                                GST_BUFFER_PTS(buffer);
  // appsrc takes the buffer in every case.
  if (gst_app_src_push_buffer(GST_APP_SRC(pipeline_->source), buffer) != GST_FLOW_OK) {
    if (service(0, error) && error) *error = "the recording pipeline stopped";
    return false;
  }
  ++frames_;
  return true;
}

bool VideoRecorder::finish(std::string* error) {
  if (finished_ || !pipeline_) return false;
  gst_app_src_end_of_stream(GST_APP_SRC(pipeline_->source));
  const gint64 deadline = g_get_monotonic_time() + kFinishSeconds * G_USEC_PER_SEC;
  bool ok = false;
  for (;;) {
    if (pipeline_->stream) {
      if (!service(kWaitSlice, error)) break;
      if (gst_app_sink_is_eos(GST_APP_SINK(pipeline_->sink))) {
        ok = service(0, error);  // the last bytes
        break;
      }
    } else {
      if (!service(kWaitSlice, error)) break;
      if (pipeline_->ended) {
        ok = true;
        break;
      }
    }
    if (g_get_monotonic_time() > deadline) {
      if (error) *error = "the video encoder did not finish";
      break;
    }
  }
  gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_NULL);
  if (ok && !file_->commit(error)) ok = false;
  finished_ = ok;
  return ok;
}

}  // namespace glimvex::host
