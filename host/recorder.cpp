#include "host/recorder.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>

#include "platform/gst_util.h"
#include "platform/output_file.h"

namespace glimvex::host {

struct WebmRecorder::Pipeline {
  gst::Element pipeline;
  GstElement* source = nullptr;  // owned by the pipeline
  gst::Bus bus;
};

namespace {


std::string messageText(GstMessage* msg) {
  GError* raw = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &raw, &debug);
  gst::Error err(raw);
  gst::String dbg(debug);
  std::string text = err ? err->message : "unknown GStreamer error";
  if (GST_MESSAGE_SRC(msg)) text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))) + ": " + text;
  return text;
}

GstElement* addElement(GstElement* bin, const char* factory, const char* name, std::string* missing) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) {
    if (missing->empty()) *missing = factory;
    return nullptr;
  }
  gst_bin_add(GST_BIN(bin), e);
  return e;
}

}  // namespace

std::unique_ptr<WebmRecorder> WebmRecorder::open(const std::string& path, int width, int height,
                                                 int framesPerSecond, std::string* error) {
  if (width <= 0 || height <= 0 || framesPerSecond <= 0) {
    if (error) *error = "bad video size";
    return nullptr;
  }
  std::unique_ptr<OutputFile> file = OutputFile::open(path, error);
  if (!file) return nullptr;
  return open(std::move(file), width, height, framesPerSecond, error);
}

std::unique_ptr<WebmRecorder> WebmRecorder::open(std::unique_ptr<OutputFile> file, int width, int height,
                                                 int framesPerSecond, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<WebmRecorder> {
    if (error) *error = why;
    return nullptr;
  };
  if (!gst::ensureInitialised()) return fail("GStreamer could not be initialised");
  if (!file) return fail("no file to record to");
  if (width <= 0 || height <= 0 || framesPerSecond <= 0) return fail("bad video size");
  const std::string path = file->path();

  std::unique_ptr<WebmRecorder> r(new WebmRecorder());
  r->width_ = width;
  r->height_ = height;
  r->fps_ = framesPerSecond;

  auto p = std::make_unique<Pipeline>();
  p->pipeline.reset(gst_pipeline_new("glimvex-record"));
  gst_object_ref_sink(p->pipeline.get());
  GstElement* bin = p->pipeline.get();
  std::string missing;
  GstElement* src = addElement(bin, "appsrc", "frames", &missing);
  GstElement* convert = addElement(bin, "videoconvert", nullptr, &missing);
  GstElement* filter = addElement(bin, "capsfilter", nullptr, &missing);
  GstElement* encoder = addElement(bin, "vp8enc", nullptr, &missing);
  GstElement* mux = addElement(bin, "webmmux", nullptr, &missing);
  // A regular file goes to its temporary name; a pipe or a device gets the
  // stream on the descriptor opened for it.
  GstElement* sink = addElement(bin, file->direct() ? "fdsink" : "filesink", nullptr, &missing);
  r->pipeline_ = std::move(p);  // from here on the destructor cleans up
  if (!missing.empty()) return fail("the GStreamer element " + missing + " is not installed");

  gst::Caps rgba(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, width,
                                     "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                                     framesPerSecond, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
  // The encoder waits for us: never drop or queue up frames without bound.
  g_object_set(src, "caps", rgba.get(), "format", GST_FORMAT_TIME, "is-live", FALSE, "block", TRUE,
               "max-bytes", static_cast<guint64>(width) * height * 4 * 4, nullptr);
  g_object_set(convert, "n-threads", 1u, nullptr);
  gst::Caps i420(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr));
  g_object_set(filter, "caps", i420.get(), nullptr);
  // Realtime mode with a negative cpu-used is a fixed speed: libvpx then
  // never adapts to how long frames took, so the output only depends on the
  // pictures. One thread, no look-ahead.
  const double bitsPerSecond = static_cast<double>(width) * height * framesPerSecond * 0.12;
  g_object_set(encoder, "threads", 1, "deadline", static_cast<gint64>(1), "cpu-used", -4, "lag-in-frames", 0,
               "keyframe-max-dist", 4 * framesPerSecond, "target-bitrate",
               static_cast<gint>(std::min(bitsPerSecond, 2.0e9)), nullptr);
  g_autoptr(GDateTime) created = g_date_time_new_utc(2000, 1, 1, 0, 0, 0);
  g_object_set(mux, "creation-time", created, "writing-app", "Glimvex", nullptr);
  if (file->direct()) {
    g_object_set(sink, "fd", file->fd(), nullptr);
  } else {
    g_object_set(sink, "location", file->writePath().c_str(), nullptr);
  }
  r->file_ = std::move(file);

  // The muxer draws its track id from GLib's generator when it is linked:
  // a fixed seed makes the same frames give the same file, byte for byte.
  g_random_set_seed(0x676c6d76);
  if (!gst_element_link_many(src, convert, filter, encoder, mux, sink, nullptr)) {
    return fail("cannot link the recording pipeline");
  }
  r->pipeline_->source = src;
  r->pipeline_->bus.reset(gst_element_get_bus(bin));
  if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string why;
    r->checkBus(&why);
    return fail("cannot start recording to " + path + (why.empty() ? "" : ": " + why));
  }
  return r;
}

WebmRecorder::~WebmRecorder() {
  // The pipeline lets go of the file before the file (or its temporary name) goes.
  if (pipeline_ && pipeline_->pipeline) gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_NULL);
  pipeline_.reset();
  file_.reset();
}

bool WebmRecorder::checkBus(std::string* error) {
  if (!pipeline_ || !pipeline_->bus) return false;
  if (gst::Message msg{gst_bus_pop_filtered(pipeline_->bus.get(), GST_MESSAGE_ERROR)}) {
    if (error) *error = messageText(msg.get());
    return false;
  }
  return true;
}

bool WebmRecorder::addFrame(const unsigned char* rgba, std::string* error) {
  if (finished_ || !pipeline_) return false;
  if (!checkBus(error)) return false;
  const gsize bytes = static_cast<gsize>(width_) * height_ * 4;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
  gst_buffer_fill(buffer, 0, rgba, bytes);
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(static_cast<guint64>(frames_), GST_SECOND, fps_);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(static_cast<guint64>(frames_ + 1), GST_SECOND, fps_) -
                                GST_BUFFER_PTS(buffer);
  // appsrc takes the buffer in every case.
  if (gst_app_src_push_buffer(GST_APP_SRC(pipeline_->source), buffer) != GST_FLOW_OK) {
    if (checkBus(error) && error) *error = "the recording pipeline stopped";
    return false;
  }
  ++frames_;
  return true;
}

bool WebmRecorder::finish(std::string* error) {
  if (finished_ || !pipeline_) return false;
  gst_app_src_end_of_stream(GST_APP_SRC(pipeline_->source));
  // Generous: encoding is fast, but a big video on a slow machine takes time.
  gst::Message msg{gst_bus_timed_pop_filtered(pipeline_->bus.get(), 300 * GST_SECOND,
                                              static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))};
  bool ok = msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_EOS;
  if (!ok && error) *error = msg ? messageText(msg.get()) : "the video encoder did not finish";
  gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_NULL);
  if (ok && !file_->commit(error)) ok = false;
  finished_ = ok;
  return ok;
}

}  // namespace glimvex::host
