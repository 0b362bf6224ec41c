#include "camera/GstCapture.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <ctime>
#include <numeric>

#include "camera/camera_list.h"
#include "camera/camera_share.h"
#include "camera/gst_element.h"
#include "camera/source_resolver.h"
#include "platform/core/log.h"
#include "platform/media/pixbuf_util.h"

namespace glimvex {

namespace {

constexpr GstClockTime kWaitSlice = 10 * GST_MSECOND;
// How long a stop waits for the pipeline to go down before it leaves that
// to a thread of its own: a program that is told to end ends at once.
constexpr auto kStopWait = std::chrono::milliseconds(50);
constexpr double kFallbackFrameSeconds = 1.0 / 30.0;

// Camera modes to prefer: small raw or MJPEG pictures keep the scaling cheap;
// anything raw or MJPEG after that.
constexpr const char* kCameraCaps =
    "video/x-raw,width=[1,640],height=[1,480]; image/jpeg,width=[1,640],height=[1,480]; "
    "video/x-raw; image/jpeg";

// The camera modes to ask for: the user's size and frame rate, raw or
// MJPEG, else the preferred ones above.
std::string cameraModeCaps(const CameraOptions& o) {
  if (o.captureWidth <= 0 && o.captureFps <= 0) return kCameraCaps;
  const std::string rate = o.captureFps > 0 ? ",framerate=" + std::to_string(o.captureFps) + "/1" : "";
  if (o.captureWidth <= 0) {
    // A rate alone: at the sizes preferred above, else at any.
    const std::string small = ",width=[1,640],height=[1,480]" + rate;
    return "video/x-raw" + small + "; image/jpeg" + small + "; video/x-raw" + rate + "; image/jpeg" + rate;
  }
  const std::string fields =
      ",width=" + std::to_string(o.captureWidth) + ",height=" + std::to_string(o.captureHeight) + rate;
  return "video/x-raw" + fields + "; image/jpeg" + fields;
}

int32_t statusForError(const GError* err) {
  if (err->domain == GST_CORE_ERROR && err->code == GST_CORE_ERROR_MISSING_PLUGIN) return kGrabMissingPlugin;
  if (err->domain == GST_STREAM_ERROR && err->code == GST_STREAM_ERROR_CODEC_NOT_FOUND) return kGrabMissingPlugin;
  if (err->domain == GST_RESOURCE_ERROR) return kGrabDeviceError;
  if (err->domain == GST_STREAM_ERROR) return kGrabStreamError;
  return kGrabPipelineError;
}

// A device held by another program: v4l2src says so when it cannot set the
// format (the usual case: the other program streams), or names EBUSY when
// the driver refuses the open itself.
bool isBusyError(const GError* err, const char* debug) {
  if (!err || err->domain != GST_RESOURCE_ERROR) return false;
  if (err->code == GST_RESOURCE_ERROR_BUSY) return true;
  const bool opening = err->code == GST_RESOURCE_ERROR_OPEN_READ || err->code == GST_RESOURCE_ERROR_OPEN_READ_WRITE ||
                       err->code == GST_RESOURCE_ERROR_OPEN_WRITE;
  return opening && debug && std::strstr(debug, g_strerror(EBUSY));
}

thread_local bool tLastOpenBusy = false;

void postError(GstElement* from, GQuark domain, gint code, const char* text) {
  GError* err = g_error_new_literal(domain, code, text);
  gst_element_post_message(from, gst_message_new_error(GST_OBJECT(from), err, nullptr));
  g_error_free(err);
}

gst::Caps frameCaps() {
  return gst::Caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                       kFrameWidth, "height", G_TYPE_INT, kFrameHeight, nullptr));
}

}  // namespace

// The decoder's pads appear on its streaming thread; only the first video pad
// is wanted.
struct GstCapture::Links {
  GstElement* head = nullptr;  // first element after the decoder, owned by the pipeline
  std::string source;          // what messages call the source
  // Moved on once head and source are set, and at the end of every
  // callback; read at the start of every callback and once the pipeline is
  // down. The streaming threads' view of this struct is then ordered by a
  // hand-over the thread sanitizer can follow too: GStreamer starts and joins
  // its threads through GLib's futexes, which it cannot see.
  std::atomic<unsigned> turns{0};
  struct Turn {
    Links* links;
    bool ready() const { return links->turns.load(std::memory_order_acquire) > 0; }
    ~Turn() { links->turns.fetch_add(1, std::memory_order_release); }
  };
  std::atomic<bool> linked{false};
  std::atomic<bool> refused{false};

  // A stream declares its size in its caps before any decoder allocates a
  // frame: a few hundred bytes can declare 16000 x 16000 pixels and cost
  // gigabytes, so the limits of still pictures hold for every stream.
  bool refuse(GstElement* from, const GstCaps* caps) {
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    if (!s || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) return false;
    const std::string why = pixbuf::checkPictureSize(width, height, pixbuf::kSourcePictureLimit);
    if (why.empty()) return false;
    if (!refused.exchange(true))
      postError(from, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, ("refusing the video " + source + ": " + why).c_str());
    return true;
  }

  static gboolean on_autoplug_continue(GstElement* decoder, GstPad*, GstCaps* caps, gpointer data) {
    auto* self = static_cast<Links*>(data);
    const Turn turn{self};
    if (!turn.ready()) return TRUE;
    return self->refused.load() || self->refuse(decoder, caps) ? FALSE : TRUE;
  }

  static void on_pad_added(GstElement* decoder, GstPad* pad, gpointer data) {
    auto* self = static_cast<Links*>(data);
    const Turn turn{self};
    if (!turn.ready()) return;
    gst::Caps caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_is_empty(caps.get())) return;
    const char* name = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
    if (!g_str_has_prefix(name, "video/") || self->refused.load() || self->refuse(decoder, caps.get()) ||
        self->linked.exchange(true))
      return;
    gst::Pad sink(gst_element_get_static_pad(self->head, "sink"));
    if (gst_pad_link(pad, sink.get()) != GST_PAD_LINK_OK)
      postError(decoder, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, "cannot connect the decoded video");
  }

  static void on_no_more_pads(GstElement* decoder, gpointer data) {
    auto* self = static_cast<Links*>(data);
    const Turn turn{self};
    if (!turn.ready()) return;
    if (!self->linked.load() && !self->refused.load())
      postError(decoder, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, "the source holds no video");
  }
};

GstCapture::GstCapture(const CameraOptions& options, OffscreenPicture& offscreen)
    : options_(options), offscreen_(&offscreen), links_(std::make_unique<Links>()) {}

GstCapture::~GstCapture() { stop(); }

bool GstCapture::lastOpenWasBusy() { return tLastOpenBusy; }

std::unique_ptr<GstCapture> GstCapture::open(const CameraOptions& options, OffscreenPicture& offscreen,
                                             std::string* error, const std::atomic<bool>* cancel) {
  tLastOpenBusy = false;
  const ResolvedSource resolved = resolveSource(options.source);
  if (resolved.kind == SourceKind::Invalid) {
    if (error) *error = resolved.error;
    return nullptr;
  }
  auto openInRole = [&](CaptureRole role, std::unique_ptr<CameraShare> share, const GstCaps* received,
                        double timeoutSeconds, std::string* why) {
    CameraOptions opened = options;
    opened.openTimeoutSeconds = timeoutSeconds;
    return openOnce(opened, resolved, role, std::move(share), received, offscreen, why, cancel);
  };
  std::string why;
  // A camera is shared with the other copies of the program of this user;
  // who opens it how is settled in camera/camera_share.h.
  const std::string key = shareKeyFor(resolved);
  std::unique_ptr<GstCapture> capture =
      key.empty() ? openInRole(CaptureRole::Alone, nullptr, nullptr, options.openTimeoutSeconds, &why)
                  : openAmongCopies(key, options.openTimeoutSeconds, cancel, openInRole, &why);
  if (!capture && error) *error = why;
  return capture;
}

std::unique_ptr<GstCapture> GstCapture::openOnce(const CameraOptions& options, const ResolvedSource& resolved,
                                                 CaptureRole role, std::unique_ptr<CameraShare> share,
                                                 const GstCaps* received, OffscreenPicture& offscreen,
                                                 std::string* error, const std::atomic<bool>* cancel) {
  std::unique_ptr<GstCapture> capture(new GstCapture(options, offscreen));
  capture->cancel_ = cancel;
  capture->share_ = std::move(share);
  capture->role_ = role;
  if (!capture->build(resolved, received, error) || !capture->start(error) || !capture->waitForFirstPicture(error)) {
    tLastOpenBusy = capture->busy_;
    capture->stop();
    return nullptr;
  }
  capture->cancel_ = nullptr;
  return capture;
}

GstElement* GstCapture::add(const char* factory, std::string* error) {
  return addElement(GST_BIN(pipeline_.get()), factory, error);
}

bool GstCapture::build(const ResolvedSource& resolved, const GstCaps* received, std::string* error) {
  // Only sources with a timeline of their own can be paced.
  const bool ownTimeline = resolved.kind == SourceKind::TestPattern || resolved.kind == SourceKind::VideoFile ||
                           resolved.kind == SourceKind::StillImage;
  paced_ = options_.pacedClock && ownTimeline;
  links_->source = resolved.path.empty() ? options_.source : resolved.path;

  pipeline_.reset(gst_pipeline_new("glimvex-camera"));
  if (!pipeline_) {
    *error = "cannot create a GStreamer pipeline";
    return false;
  }
  GstElement* head = buildScaling(resolved.kind == SourceKind::StillImage, error);
  if (!head || !buildSink(error)) return false;
  if (role_ == CaptureRole::Owner && !(head = buildPublishing(head, error))) return false;
  links_->head = head;
  links_->turns.fetch_add(1, std::memory_order_release);  // before any streaming thread exists
  return buildSource(resolved, received, head, error);
}

GstElement* GstCapture::buildScaling(bool still, std::string* error) {
  // Scale first: the conversion then touches 30000 pixels, not the camera's
  // millions. The converter in front stays idle (passthrough) unless the
  // scaler cannot take the source's format.
  GstElement* prepare = add("videoconvert", error);
  // Only asked for, never in the way: without a crop the picture is whole.
  const bool cropping = options_.cropWidth > 0 && options_.cropHeight > 0;
  crop_ = cropping ? add("aspectratiocrop", error) : nullptr;
  if (cropping && !crop_) return nullptr;
  GstElement* scale = add("videoscale", error);
  GstElement* scaled = add("capsfilter", error);
  GstElement* convert = add("videoconvert", error);
  GstElement* rgba = add("capsfilter", error);
  // At the swarm's size, where a flip costs nothing; passing the picture
  // through untouched while the view is mirrored.
  flip_ = add("videoflip", error);
  GstElement* freeze = still ? add("imagefreeze", error) : nullptr;
  if (!prepare || !scale || !scaled || !convert || !rgba || !flip_ || (still && !freeze)) return nullptr;
  setMirror(options_.mirror);

  // Fill all of 200 x 150, whatever the picture's shape.
  g_object_set(scale, "add-borders", FALSE, nullptr);
  gst::Caps scaledCaps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, kFrameWidth, "height", G_TYPE_INT,
                                           kFrameHeight, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
  g_object_set(scaled, "caps", scaledCaps.get(), nullptr);
  g_object_set(rgba, "caps", frameCaps().get(), nullptr);

  if (crop_) {
    setCropAspect(options_.cropWidth, options_.cropHeight);
    if (!gst_element_link(prepare, crop_) || !gst_element_link(crop_, scale)) {
      *error = "cannot link the crop to the window's shape";
      return nullptr;
    }
  } else if (!gst_element_link(prepare, scale)) {
    *error = "cannot link the scaling elements";
    return nullptr;
  }
  if (!gst_element_link_many(scale, scaled, convert, rgba, flip_, nullptr) ||
      (freeze && !gst_element_link(flip_, freeze))) {
    *error = "cannot link the scaling elements";
    return nullptr;
  }
  tail_ = freeze ? freeze : flip_;
  return prepare;
}

bool GstCapture::buildSink(std::string* error) {
  appsink_ = add("appsink", error);
  if (!appsink_) return false;
  // Keep only the newest picture: a saver never wants yesterday's frame. In
  // paced mode every picture is needed in turn, so the sink holds the
  // pipeline back instead of dropping.
  gst_app_sink_set_caps(GST_APP_SINK(appsink_), frameCaps().get());
  g_object_set(appsink_, "max-buffers", 1u, "drop", paced_ ? FALSE : TRUE, "sync", paced_ ? FALSE : TRUE,
               "enable-last-sample", FALSE, nullptr);
  if (!gst_element_link(tail_, appsink_)) {
    *error = "cannot link the picture sink";
    return false;
  }
  return true;
}

GstElement* GstCapture::buildPublishing(GstElement* head, std::string* error) {
  GstElement* split = add("tee", error);
  if (!split) return nullptr;
  std::string failed;
  GstElement* published = share_->addPublisher(GST_BIN(pipeline_.get()), &failed);
  if (!published && !failed.empty()) {
    *error = failed;
    return nullptr;
  }
  // Without a channel (the log says why) the camera is this copy's alone.
  if (!gst_element_link(split, head) || (published && !gst_element_link(split, published))) {
    *error = "cannot link the shared picture";
    return nullptr;
  }
  return split;
}

bool GstCapture::buildReceived(const GstCaps* received, GstElement* head, std::string* error) {
  // Another copy's camera: its raw picture, as that copy's camera gives it.
  GstElement* src = share_->addReceiver(GST_BIN(pipeline_.get()), received, error);
  if (!src || !gst_element_link(src, head)) {
    if (error->empty()) *error = "cannot link the shared picture";
    return false;
  }
  return true;
}

void GstCapture::watchDecoder(GstElement* decoder) {
  g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(&Links::on_autoplug_continue), links_.get());
  g_signal_connect(decoder, "pad-added", G_CALLBACK(&Links::on_pad_added), links_.get());
  g_signal_connect(decoder, "no-more-pads", G_CALLBACK(&Links::on_no_more_pads), links_.get());
}

bool GstCapture::buildCameraDecoding(GstElement* camera, std::string* error) {
  GstElement* filter = add("capsfilter", error);
  GstElement* decoder = add("decodebin", error);
  if (!filter || !decoder) return false;
  gst::Caps prefer(gst_caps_from_string(cameraModeCaps(options_).c_str()));
  g_object_set(filter, "caps", prefer.get(), nullptr);
  cameraMode_ = filter;
  watchDecoder(decoder);
  if (!gst_element_link_many(camera, filter, decoder, nullptr)) {
    *error = "the camera offers no picture format that can be decoded";
    return false;
  }
  return true;
}

bool GstCapture::buildTestPattern(const ResolvedSource& resolved, GstElement* head, std::string* error) {
  GstElement* src = add("videotestsrc", error);
  if (!src) return false;
  // Paced runs need the pattern by frame number, not by the wall clock.
  g_object_set(src, "pattern", resolved.pattern, "is-live", paced_ ? FALSE : TRUE, "horizontal-speed",
               resolved.moving ? 2 : 0, nullptr);
  if (!gst_element_link(src, head)) {
    *error = "cannot link the test pattern";
    return false;
  }
  return true;
}

bool GstCapture::buildDeviceCamera(const ResolvedSource& resolved, std::string* error) {
  GstElement* src = add("v4l2src", error);
  if (!src) return false;
  g_object_set(src, "device", resolved.location.c_str(), nullptr);
  devicePath_ = resolved.path;
  return buildCameraDecoding(src, error);
}

bool GstCapture::buildListedCamera(const ResolvedSource& resolved, std::string* error) {
  // The first camera, or the first of that display name.
  const bool named = resolved.kind == SourceKind::NamedCamera;
  gst::Object<GstDeviceMonitor> monitor(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  GstDevice* chosen = nullptr;
  std::vector<VideoSourceDevice> present;
  for (GList* l = devices; l; l = l->next) {
    present.push_back(describeDevice(GST_DEVICE(l->data)));
    if (!chosen && (!named || cameraNameMatches(present.back().name, resolved.location)))
      chosen = GST_DEVICE(l->data);
  }
  GstElement* src = chosen ? gst_device_create_element(chosen, nullptr) : nullptr;
  g_list_free_full(devices, gst_object_unref);
  if (!src) {
    *error = named ? cameraNotConnectedMessage(resolved.location, present) : std::string("no camera found");
    return false;
  }
  gst_bin_add(GST_BIN(pipeline_.get()), src);
  GstElementFactory* factory = gst_element_get_factory(src);
  if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "v4l2src") == 0) {
    gchar* device = nullptr;
    g_object_get(src, "device", &device, nullptr);
    gst::String owned(device);
    if (device) devicePath_ = device;
  }
  return buildCameraDecoding(src, error);
}

bool GstCapture::buildDecodedUri(const ResolvedSource& resolved, std::string* error) {
  GstElement* decoder = add("uridecodebin", error);
  if (!decoder) return false;
  g_object_set(decoder, "uri", resolved.location.c_str(), nullptr);
  watchDecoder(decoder);
  return true;
}

bool GstCapture::buildSource(const ResolvedSource& resolved, const GstCaps* received, GstElement* head,
                             std::string* error) {
  if (received) return buildReceived(received, head, error);
  switch (resolved.kind) {
    case SourceKind::TestPattern:
      return buildTestPattern(resolved, head, error);
    case SourceKind::V4l2Device:
      return buildDeviceCamera(resolved, error);
    case SourceKind::DefaultCamera:
    case SourceKind::NamedCamera:
      return buildListedCamera(resolved, error);
    case SourceKind::VideoFile:
    case SourceKind::StillImage:
    case SourceKind::Uri:
      return buildDecodedUri(resolved, error);
    case SourceKind::Invalid:
      break;
  }
  return false;
}

bool GstCapture::start(std::string* error) {
  GstStateChangeReturn ret = gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
  if (ret == GST_STATE_CHANGE_FAILURE) {
    drainBus();
    *error = lastError_.empty() ? "the source cannot be opened" : lastError_;
    return false;
  }
  if (ret == GST_STATE_CHANGE_NO_PREROLL) {
    // Live: show the camera's newest picture as soon as it exists.
    live_ = true;
    paced_ = false;
    g_object_set(appsink_, "sync", FALSE, "drop", TRUE, nullptr);
  }
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    drainBus();
    *error = lastError_.empty() ? "the source cannot be started" : lastError_;
    return false;
  }
  return true;
}

bool GstCapture::waitForFirstPicture(std::string* error) {
  if (paced_) {
    pending_ = pullPaced(options_.openTimeoutSeconds);
    if (pending_) pollPaced();
    if (havePicture_ && !failure_) return true;
    *error = !lastError_.empty() ? lastError_ : "the source delivered no picture";
    return false;
  }
  const double deadline = monotonicSeconds() + options_.openTimeoutSeconds;
  while (!failure_) {
    if (cancelled()) {
      *error = "cancelled";
      return false;
    }
    gst::Sample sample(gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), kWaitSlice));
    drainBus();
    if (failure_) break;
    if (sample && store(sample.get())) {
      lastPictureAt_ = watchdogSeconds();
      logCameraMode();
      return true;
    }
    if (gst_app_sink_is_eos(GST_APP_SINK(appsink_))) {
      *error = "the source ended before its first picture";
      return false;
    }
    if (monotonicSeconds() > deadline) {
      *error = "the source delivered no picture";
      return false;
    }
  }
  *error = lastError_.empty() ? "the source failed" : lastError_;
  return false;
}

int32_t GstCapture::poll() {
  if (!pipeline_) return kGrabNotRunning;
  return paced_ ? pollPaced() : pollNewest();
}

int32_t GstCapture::pollNewest() {
  gst::Sample sample(gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), 0));
  drainBus();
  if (sample && store(sample.get())) lastPictureAt_ = watchdogSeconds();
  if (failure_) return failure_;
  if (!sample && watchdogSeconds() - lastPictureAt_ > options_.stallSeconds) return kGrabStalled;
  return kGrabOK;
}

int32_t GstCapture::pollPaced() {
  if (failure_) return failure_;  // never another wait on a failed source
  const double t = options_.pacedClock ? options_.pacedClock() : 0.0;
  bool stalled = false;
  for (;;) {
    if (!pending_) {
      pending_ = pullPaced(options_.stallSeconds);
      if (!pending_) {
        stalled = true;
        break;
      }
    }
    if (havePicture_ && pendingTime_ > t) break;
    if (!store(pending_.get())) {
      failure_ = kGrabStreamError;
      lastError_ = "the source delivered a picture of the wrong format";
    }
    pending_.reset();
    lastPictureAt_ = watchdogSeconds();
  }
  if (stalled && !failure_) {
    // Nothing paced is live: a source that decodes nothing for this long
    // (a file cut short under it, a broken network share) will not recover,
    // and waiting again at every poll would stall the run without end.
    failure_ = kGrabStalled;
    char text[96];
    std::snprintf(text, sizeof text, "no new picture for %g s", options_.stallSeconds);
    lastError_ = text;
  }
  return failure_;
}

gst::Sample GstCapture::pullPaced(double waitSeconds) {
  GstAppSink* sink = GST_APP_SINK(appsink_);
  const double deadline = monotonicSeconds() + waitSeconds;
  while (!failure_ && monotonicSeconds() <= deadline && !cancelled()) {
    gst::Sample sample(gst_app_sink_try_pull_sample(sink, kWaitSlice));
    drainBus();
    if (failure_) break;
    if (sample) {
      GstBuffer* buffer = gst_sample_get_buffer(sample.get());
      const GstSegment* segment = gst_sample_get_segment(sample.get());
      double t = loopEnd_;
      if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
        guint64 streamTime = segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                     : GST_BUFFER_PTS(buffer);
        if (streamTime != GST_CLOCK_TIME_NONE) t = loopOffset_ + static_cast<double>(streamTime) / GST_SECOND;
      }
      const double duration = buffer && GST_BUFFER_DURATION_IS_VALID(buffer)
                                  ? static_cast<double>(GST_BUFFER_DURATION(buffer)) / GST_SECOND
                                  : kFallbackFrameSeconds;
      loopEnd_ = std::max(loopEnd_, t + duration);
      pendingTime_ = t;
      ++pacedSamples_;
      return sample;
    }
    if (gst_app_sink_is_eos(sink)) {
      if (pacedSamples_ == 0) {
        failure_ = kGrabEndOfStream;
        lastError_ = "the source ended before its first picture";
        break;
      }
      // The timeline goes on where the last loop ended.
      restartFile();
      if (failure_) break;
      loopOffset_ = loopEnd_;
    }
  }
  return nullptr;
}

void GstCapture::drainBus() {
  if (!pipeline_) return;
  gst::Bus bus(gst_element_get_bus(pipeline_.get()));
  const auto wanted = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
  while (gst::Message msg{gst_bus_pop_filtered(bus.get(), wanted)}) handleMessage(msg.get());
}

void GstCapture::handleMessage(GstMessage* msg) {
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &raw, &debug);
    gst::Error err(raw);
    gst::String owned(debug);
    // The first error is the cause; what follows is its echo.
    if (!failure_) {
      failure_ = err ? statusForError(err.get()) : kGrabPipelineError;
      lastError_ = err && err->message ? err->message : "GStreamer error";
      busy_ = isBusyError(err.get(), debug);
      // A mode the user asked for that the camera lacks fails negotiation.
      if (debug && std::strstr(debug, "not-negotiated") && (options_.captureWidth > 0 || options_.captureFps > 0)) {
        std::string mode = options_.captureWidth > 0 ? std::to_string(options_.captureWidth) + "x" +
                                                           std::to_string(options_.captureHeight)
                                                     : std::string();
        if (options_.captureFps > 0) mode += (mode.empty() ? "" : " at ") + std::to_string(options_.captureFps) + " fps";
        lastError_ = "the camera offers no " + mode + " mode (glimvex --list-cameras --verbose lists what it offers)";
      }
    }
    return;
  }
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_EOS || paced_) return;  // paced mode sees the end at the sink
  // A source that fails sends EOS after its error: the error stays the cause.
  if (failure_) return;
  if (!havePicture_) {
    failure_ = kGrabEndOfStream;
    lastError_ = "the source ended before its first picture";
  } else if (live_) {
    failure_ = kGrabEndOfStream;
    lastError_ = "the live stream ended";
  } else {
    restartFile();
  }
}

void GstCapture::restartFile() {
  // A clip repeats: a user who points the saver at one expects it to.
  if (!gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0)) {
    failure_ = kGrabEndOfStream;
    lastError_ = "the stream ended and cannot start over";
  }
}

bool GstCapture::store(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return false;
  if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA || GST_VIDEO_INFO_WIDTH(&info) != kFrameWidth ||
      GST_VIDEO_INFO_HEIGHT(&info) != kFrameHeight)
    return false;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return false;
  const auto* src = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  for (int row = 0; row < kFrameHeight; ++row)
    std::memcpy(offscreen_->pixels.data() + row * kFrameBytesPerRow, src + row * stride, kFrameBytesPerRow);
  gst_video_frame_unmap(&frame);
  havePicture_ = true;
  ++pictures_;
  return true;
}

void GstCapture::setCropAspect(int width, int height) {
  if (width == 0) height = 1;  // a width of 0 means the whole picture: 0:1 is no crop
  // crop_ belongs to the pipeline: nothing to set once it is gone.
  if (!pipeline_ || !crop_ || width < 0 || height <= 0) return;
  // Live: the crop follows the window when it changes shape.
  gint n = width, d = height;
  const gint g = std::gcd(n, d);
  g_object_set(crop_, "aspect-ratio", n / g, d / g, nullptr);
}

// What a stop takes down, on a thread of its own.
struct GstCapture::Teardown {
  gst::Element pipeline;
  std::unique_ptr<CameraShare> share;
  std::unique_ptr<Links> links;  // the decoder's handlers may run until the pipeline is down
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

void GstCapture::logCameraMode() const {
  if (!cameraMode_) return;
  GstPad* pad = gst_element_get_static_pad(cameraMode_, "src");
  gst::Caps caps(pad ? gst_pad_get_current_caps(pad) : nullptr);
  if (pad) gst_object_unref(pad);
  const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  int width = 0, height = 0, n = 0, d = 1;
  if (!s || !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) return;
  const char* format = gst_structure_get_string(s, "format");
  if (gst_structure_get_fraction(s, "framerate", &n, &d) && d > 0)
    logInfo("Camera mode: %dx%d at %d fps (%s)", width, height, (n + d / 2) / d,
            format ? format : gst_structure_get_name(s));
  else
    logInfo("Camera mode: %dx%d (%s)", width, height, format ? format : gst_structure_get_name(s));
}

void GstCapture::setMirror(bool mirror) {
  options_.mirror = mirror;
  if (!pipeline_ || !flip_) return;
  // The swarm's drawing mirrors the picture; a flip before it undoes that.
  gst_util_set_object_arg(G_OBJECT(flip_), "video-direction", mirror ? "identity" : "horiz");
}

void GstCapture::stop() {
  pending_.reset();
  // A receiver's thread first: it waits on the owner, never on us.
  if (share_) share_->stopReceiving();
  if (!pipeline_) return;
  appsink_ = crop_ = tail_ = nullptr;
  auto down = std::make_shared<Teardown>();
  down->pipeline = std::move(pipeline_);
  // The owner's channel goes, and its lock, once nothing publishes any more.
  down->share = std::move(share_);
  down->links = std::move(links_);
  // At once: the camera's light must go out when the saver stops. Going to
  // NULL waits for every streaming thread, which an element stuck in a
  // driver or on a peer can hold for as long as it likes; a stop waits a
  // moment, then leaves the rest to that thread.
  std::thread worker([down] {
    gst_element_set_state(down->pipeline.get(), GST_STATE_NULL);
    down->links->turns.load(std::memory_order_acquire);  // the streaming threads are done with it
    down->pipeline.reset();
    down->share.reset();
    down->links.reset();
    std::lock_guard<std::mutex> hold(down->mutex);
    down->done = true;
    down->finished.notify_all();
  });
  std::unique_lock<std::mutex> wait(down->mutex);
  const bool done = down->finished.wait_for(wait, kStopWait, [&] { return down->done; });
  wait.unlock();
  if (done)
    worker.join();
  else
    worker.detach();
}

double GstCapture::monotonicSeconds() const { return systemClock().nowSeconds(); }

double GstCapture::watchdogSeconds() const {
  return (options_.watchdogClock ? *options_.watchdogClock : systemClock()).nowSeconds();
}

void GstCapture::retarget(OffscreenPicture& offscreen) {
  if (&offscreen == offscreen_) return;
  offscreen.pixels = offscreen_->pixels;
  offscreen_ = &offscreen;
}

}  // namespace glimvex
