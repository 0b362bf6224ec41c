/*
 * Offers RGBA frames to other programs as a PipeWire camera, through a GStreamer pipeline that
 * open() builds and starts. A presenting surface calls pushFrame() through the tap set by
 * attach(); each frame is copied into a buffer for appsrc, and the pipeline's own threads scale,
 * convert and send it. Both appsrc and the queue behind it drop old frames instead of blocking, so
 * the frames pushed and the frames sent are counted separately. Errors that come after the start
 * wait on the pipeline's bus until the owner calls healthy(), which shuts the publisher down on
 * the first one.
 */
#include "host/publisher.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/fps_overlay.h"
#include "host/options.h"
#include "platform/core/log.h"
#include "platform/media/gst_util.h"

namespace glimvex::host {

struct CameraPublisher::Pipeline {
  gst::Element pipeline;
  GstElement* source = nullptr;  // owned by the pipeline
  gst::Bus bus;
  GstClockTime frameDuration = 0;
};

namespace {

// The bin takes ownership, so the returned pointer is borrowed and lives as long as the bin. Only
// the first missing factory is recorded, which lets open() create the whole chain and check once
// at the end.
GstElement* addElement(GstElement* bin, const char* factory, std::string* missing) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) {
    if (missing->empty()) *missing = factory;
    return nullptr;
  }
  gst_bin_add(GST_BIN(bin), e);
  return e;
}

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char above 127 can be.
std::string upper(const std::string& text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The first error on the bus, as "the element: what went wrong"; "" when none.
std::string popError(GstBus* bus, GstClockTime wait) {
  // With a wait of 0 this only polls. Messages of other types ahead of the error are discarded by
  // the filtered pop, so regular calls also keep the bus from filling up.
  gst::Message msg{gst_bus_timed_pop_filtered(bus, wait, GST_MESSAGE_ERROR)};
  if (!msg) return "";
  GError* raw = nullptr;
  gst_message_parse_error(msg.get(), &raw, nullptr);
  gst::Error err(raw);
  return err && err->message ? err->message : "unknown GStreamer error";
}

// Runs on a streaming thread while other threads may read the count, hence the atomic. Relaxed
// order is enough because no other data depends on the number.
GstPadProbeReturn countSent(GstPad*, GstPadProbeInfo*, gpointer counter) {
  static_cast<std::atomic<long>*>(counter)->fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

}  // namespace

// Both sides are upper-cased because the proper names are mixed case themselves: "bgrx" and "BGRx"
// both become "BGRX". An empty name matches nothing.
std::optional<PublishFormat> publishFormatForName(const std::string& name) {
  const std::string n = upper(name);
  for (PublishFormat f : {PublishFormat::YUY2, PublishFormat::NV12, PublishFormat::BGRx, PublishFormat::RGBx})
    if (n == upper(publishFormatName(f))) return f;
  return std::nullopt;
}

const char* publishFormatName(PublishFormat format) {
  switch (format) {
    case PublishFormat::YUY2: return "YUY2";
    case PublishFormat::NV12: return "NV12";
    case PublishFormat::BGRx: return "BGRx";
    case PublishFormat::RGBx: return "RGBx";
  }
  return "YUY2";
}

PublishSettings publishSettingsFrom(const Options& options, double framesPerSecond) {
  PublishSettings s;
  s.name = options.publishCamera.value_or(kDefaultPublishName);
  s.width = options.publishWidth;
  s.height = options.publishHeight;
  s.framesPerSecond = framesPerSecond;
  // An empty or unknown format name leaves the default of PublishSettings, YUY2, in place.
  if (auto f = publishFormatForName(options.publishFormat)) s.format = *f;
  s.unmirrored = options.publishUnmirrored;
  return s;
}

std::unique_ptr<CameraPublisher> CameraPublisher::start(const PublishSettings& settings) {
  std::string why;
  std::unique_ptr<CameraPublisher> p = open(settings, &why);
  const std::string name = printableLogText(settings.name);
  if (!p) {
    std::fprintf(stderr, "glimvex: cannot publish the camera \"%s\": %s; going on without it\n", name.c_str(),
                 printableLogText(why).c_str());
    return nullptr;
  }
  std::fprintf(stderr, "glimvex: publishing the camera \"%s\" on PipeWire, %dx%d %s at %.4g frames/s\n",
               name.c_str(), settings.width, settings.height, publishFormatName(settings.format),
               settings.framesPerSecond);
  return p;
}

// Every refusal goes through fail(), and the half-built publisher is then destroyed on return. Its
// destructor copes with that: opened_ is still false, so no closing lines are logged.
std::unique_ptr<CameraPublisher> CameraPublisher::open(const PublishSettings& settings, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<CameraPublisher> {
    if (error) *error = why;
    return nullptr;
  };
  // The rate test is written negated so that NaN, which compares false with everything, is refused
  // too.
  if (settings.width <= 0 || settings.height <= 0 || !(settings.framesPerSecond > 0))
    return fail("bad camera size or rate");
  if (settings.name.empty()) return fail("the camera needs a name");
  if (!gst::ensureInitialised()) return fail("GStreamer could not be initialised");
  if (gst::Object<GstElementFactory> f{gst_element_factory_find("pipewiresink")}; !f)
    return fail("GStreamer's PipeWire plug-in is not installed (package gstreamer1.0-pipewire)");

  std::unique_ptr<CameraPublisher> self(new CameraPublisher());
  self->settings_ = settings;
  auto p = std::make_unique<Pipeline>();
  p->pipeline.reset(gst_pipeline_new("glimvex-publish"));
  // gst_pipeline_new() returns a floating reference; sinking it makes it a real one without
  // raising the count.
  gst_object_ref_sink(p->pipeline.get());
  GstElement* bin = p->pipeline.get();
  std::string missing;
  GstElement* src = addElement(bin, "appsrc", &missing);
  GstElement* queue = addElement(bin, "queue", &missing);
  GstElement* flip = settings.unmirrored ? addElement(bin, "videoflip", &missing) : nullptr;
  GstElement* scale = addElement(bin, "videoscale", &missing);
  GstElement* convert = addElement(bin, "videoconvert", &missing);
  GstElement* filter = addElement(bin, "capsfilter", &missing);
  GstElement* identity = addElement(bin, "identity", &missing);
  GstElement* sink = addElement(bin, "pipewiresink", &missing);
  // Handed to self before the check, so a failure from here on is cleaned up by the destructor.
  // `bin` stays valid, as only the owning struct moves.
  self->pipeline_ = std::move(p);
  if (!missing.empty()) return fail("the GStreamer element " + missing + " is not installed");

  gint num = 0, den = 1;
  // The caps need the rate as a fraction: 12.5 becomes 25/2, and the frame duration 1,000,000,000
  // * 2 / 25 = 80,000,000 ns.
  gst_util_double_to_fraction(settings.framesPerSecond, &num, &den);
  self->pipeline_->frameDuration = gst_util_uint64_scale_int(GST_SECOND, den, num);
  // The frames come as the view draws them: live, stamped when pushed. Only
  // the newest two are kept when the pipeline's thread lags behind.
  g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "block", FALSE,
               "max-buffers", static_cast<guint64>(2), "max-bytes", static_cast<guint64>(0), nullptr);
  // "downstream" discards the oldest waiting frame, so the newest one gets in.
  gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
  // The pipeline's own thread starts here; a frame it has no room for goes.
  g_object_set(queue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", static_cast<guint64>(0),
               nullptr);
  gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
  if (flip) gst_util_set_object_arg(G_OBJECT(flip), "method", "horizontal-flip");
  // Scaled with its proportions kept, the rest black.
  g_object_set(scale, "add-borders", TRUE, nullptr);
  // Size and square pixels are both fixed, so a view of another shape can only be fitted with
  // borders: 1000x1000 into 1280x720 becomes 720x720 with 280 black columns on either side.
  gst::Caps out(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, publishFormatName(settings.format),
                                    "width", G_TYPE_INT, settings.width, "height", G_TYPE_INT, settings.height,
                                    "framerate", GST_TYPE_FRACTION, num, den, "pixel-aspect-ratio",
                                    GST_TYPE_FRACTION, 1, 1, nullptr));
  g_object_set(filter, "caps", out.get(), nullptr);
  // pipewiresink brings its own buffers; an allocation query answered
  // upstream instead has crashed it (in gst_buffer_peek_memory).
  g_object_set(identity, "drop-allocation", TRUE, nullptr);
  std::unique_ptr<GstStructure, decltype(&gst_structure_free)> props(gst_structure_new("props", "media.class", G_TYPE_STRING, "Video/Source", "media.role",
                                         G_TYPE_STRING, "Camera", "node.name", G_TYPE_STRING, settings.name.c_str(),
                                         "node.description", G_TYPE_STRING, settings.name.c_str(), nullptr),
      &gst_structure_free);
  gst_util_set_object_arg(G_OBJECT(sink), "mode", "provide");
  // The view paces the frames; the sink sends each one as it comes.
  g_object_set(sink, "stream-properties", props.get(), "client-name", settings.name.c_str(), "sync", FALSE, nullptr);
  {
    // Counting at the sink's own input leaves out the frames dropped earlier. The probe holds the
    // address of sent_, so the pipeline must be stopped before the publisher's members go.
    gst::Pad pad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &countSent, &self->sent_, nullptr);
  }
  // Two calls are needed because a null `flip` in the list would end it early and leave the rest
  // unlinked.
  const bool linked = flip ? gst_element_link_many(src, queue, flip, scale, convert, filter, identity, sink, nullptr)
                           : gst_element_link_many(src, queue, scale, convert, filter, identity, sink, nullptr);
  if (!linked) return fail("cannot link the camera pipeline");
  self->pipeline_->source = src;
  self->pipeline_->bus.reset(gst_element_get_bus(bin));
  // Only an immediate failure is caught here; one that shows up later is reported by healthy().
  if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const std::string why = popError(self->pipeline_->bus.get(), 0);
    return fail("no PipeWire daemon answers" + (why.empty() ? std::string() : " (" + why + ")"));
  }
  self->opened_ = true;
  return self;
}

// The order counts: the tap goes first so that no new frame arrives, then the NULL state stops the
// streaming threads, and only then is sent_ final and fit to log.
CameraPublisher::~CameraPublisher() {
  detach();
  if (opened_) logInfo("camera \"%s\": taking the node down", printableLogText(settings_.name).c_str());
  if (pipeline_ && pipeline_->pipeline) gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_NULL);
  if (opened_)
    logInfo("camera \"%s\": %ld frames handed over, %ld sent to PipeWire", printableLogText(settings_.name).c_str(),
          pushed_, sent_.load());
}

// The tap captures a bare `this`, so it must be cleared before the publisher dies. The surface in
// turn must outlive the attachment, since detach() calls into it.
void CameraPublisher::attach(PresentingSurface& surface) {
  detach();
  surface_ = &surface;
  surface.setLateFrameTap([this](const unsigned char* rgba, int w, int h) { pushFrame(rgba, w, h, true); });
}

void CameraPublisher::detach() {
  if (surface_) surface_->setLateFrameTap(nullptr);
  surface_ = nullptr;
}

void CameraPublisher::pushFrame(const unsigned char* rgba, int width, int height, bool bottomUp) {
  if (failed_ || !pipeline_ || !pipeline_->source || !rgba || width <= 0 || height <= 0) return;
  GstAppSrc* src = GST_APP_SRC(pipeline_->source);
  // width_ and height_ start at 0, so the first valid frame always sets the caps before its buffer
  // is pushed.
  if (width != width_ || height != height_) {
    // A window that changed size: the scaler follows.
    gint num = 0, den = 1;
    gst_util_double_to_fraction(settings_.framesPerSecond, &num, &den);
    gst::Caps caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, width,
                                       "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, num, den,
                                       "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    gst_app_src_set_caps(src, caps.get());
    width_ = width;
    height_ = height;
  }
  // Four bytes per RGBA pixel, widened to size_t before multiplying. 1280x720 gives rows of 5120
  // bytes and a buffer of 3,686,400.
  const size_t row = static_cast<size_t>(width) * 4;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, row * height, nullptr);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer) gst_buffer_unref(buffer);
    return;
  }
  if (bottomUp) {
    // GL's rows bottom first; a picture's top first.
    for (int y = 0; y < height; ++y)
      std::memcpy(map.data + static_cast<size_t>(y) * row, rgba + static_cast<size_t>(height - 1 - y) * row, row);
  } else {
    std::memcpy(map.data, rgba, row * height);
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_DURATION(buffer) = pipeline_->frameDuration;
  // appsrc takes the buffer in every case, and drops its oldest when full.
  gst_app_src_push_buffer(src, buffer);
  // Counts the handover, whether or not the frame later gets dropped.
  ++pushed_;
}

// Meant to be called repeatedly while publishing. The call that finds the error fills *error;
// later ones return false and leave it untouched.
bool CameraPublisher::healthy(std::string* error) {
  if (failed_) return false;
  if (!pipeline_ || !pipeline_->bus) return false;
  const std::string why = popError(pipeline_->bus.get(), 0);
  if (why.empty()) return true;
  // From here pushFrame() returns at once, even for a caller that doesn't go through the tap.
  failed_ = true;
  if (error) *error = why;
  detach();
  gst_element_set_state(pipeline_->pipeline.get(), GST_STATE_NULL);
  return false;
}

}  // namespace glimvex::host
