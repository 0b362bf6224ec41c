/*
 * Decides when to look at the session's camera and carries out one look. CameraWatch always sets a
 * repeating timer and, if GStreamer initialises, also listens to a device monitor, whose messages
 * are gathered into one idle callback. Both ways end in the same look function on the main loop.
 * lookForCamera examines the session, may start an opening in the background, and tells the user
 * when a camera has appeared or returned.
 */
#include "host/camera_watch.h"

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <thread>

#include "module/cameras.h"
#include "platform/media/gst_util.h"
#include "host/session.h"
#include "module/GlimvexView.h"
#include "platform/core/i18n.h"
#include "platform/core/log.h"

namespace glimvex::host {

namespace {

// Starting the device monitor probes every video device, which a stuck
// driver can hold: it starts on a thread of its own, and is stopped by
// whichever of the watch and that thread comes last.
struct MonitorStart {
  // Guards started and cancelled, which the starting thread and the watch both use.
  std::mutex mutex;
  gst::Object<GstDeviceMonitor> monitor;
  bool started = false;
  bool cancelled = false;

  static void begin(const std::shared_ptr<MonitorStart>& self) {
    // The thread holds its own shared_ptr, so the monitor and the mutex outlive the watch if the
    // start hangs. It is detached so that destroying the watch does not wait for it.
    std::thread([self] {
      // Called outside the lock; otherwise end() would block for as long as a driver holds the
      // start.
      const bool ok = gst_device_monitor_start(self->monitor.get());
      std::lock_guard<std::mutex> lock(self->mutex);
      // If end() ran during the start, it found started still false and stopped nothing, so the
      // monitor is stopped here.
      if (ok && self->cancelled)
        gst_device_monitor_stop(self->monitor.get());
      else
        self->started = ok;
    }).detach();
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    if (started) gst_device_monitor_stop(monitor.get());
    started = false;
  }
};

}  // namespace

struct CameraWatch::State {
  std::function<void()> look;
  std::shared_ptr<MonitorStart> monitor;
  guint busWatch = 0;
  guint timer = 0;
  guint idle = 0;

  static gboolean on_timer(gpointer data) {
    static_cast<State*>(data)->look();
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_idle(gpointer data) {
    auto* self = static_cast<State*>(data);
    // The source ends with this call. A stale id would keep on_bus from scheduling another look
    // and make the destructor remove a source that is gone.
    self->idle = 0;
    self->look();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_bus(GstBus*, GstMessage* msg, gpointer data) {
    auto* self = static_cast<State*>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    // Several messages in a row make one look.
    if ((type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED) && !self->idle)
      self->idle = g_idle_add(&State::on_idle, self);
    // Keeps the bus watch installed for later messages.
    return G_SOURCE_CONTINUE;
  }
};

CameraWatch::CameraWatch(std::function<void()> look) : state_(std::make_unique<State>()) {
  state_->look = std::move(look);
  if (gst::ensureInitialised()) {
    state_->monitor = std::make_shared<MonitorStart>();
    state_->monitor->monitor.reset(gst_device_monitor_new());
    GstDeviceMonitor* monitor = state_->monitor->monitor.get();
    // The filter and the bus watch are set up before begin(), so this thread is done with the
    // monitor when the other one starts it.
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    gst::Bus bus(gst_device_monitor_get_bus(monitor));
    state_->busWatch = gst_bus_add_watch(bus.get(), &State::on_bus, state_.get());
    // Without udev (containers, some sandboxes) nothing is delivered: the timer still looks.
    MonitorStart::begin(state_->monitor);
  }
  // Set even when GStreamer did not initialise, so looks still happen.
  state_->timer = g_timeout_add_seconds(kCameraRetrySeconds, &State::on_timer, state_.get());
}

CameraWatch::~CameraWatch() {
  // The sources hold the bare address of the State, so they must go before it is freed. An id of 0
  // means there is nothing to remove.
  if (state_->timer) g_source_remove(state_->timer);
  if (state_->idle) g_source_remove(state_->idle);
  if (state_->busWatch) g_source_remove(state_->busWatch);
  if (state_->monitor) state_->monitor->end();
}


namespace {

CameraChange look(Session& session, bool startOpenings) {
  if (!session.created()) return CameraChange::Unchanged;
  GlimvexView& view = session.view();
  if (!view.cameraOK()) {
    // The result of an earlier opening is collected before a new one is started, so success shows
    // up in a later look than the one that began it. This check runs even when startOpenings is
    // false.
    if (session.cameraArrived()) return CameraChange::Appeared;
    if (startOpenings && session.animating()) session.lookForCameraInBackground();
    return CameraChange::Unchanged;
  }
  // In the same way, a finished reopening is reported before another is asked for.
  if (view.cameraCameBack()) return CameraChange::Reopened;
  // The camera is off anyway when not animating.
  if (startOpenings && session.animating()) view.reopenCameraIfLost();
  return CameraChange::Unchanged;
}

}  // namespace

CameraChange lookForCamera(Session& session, bool startOpenings) {
  const CameraChange change = look(session, startOpenings);
  // Ends here for the usual look, so frequent looks do not fill the log.
  if (change == CameraChange::Unchanged) return change;
  const std::string camera = describeCamera(session.settings().camera.value_or(""));
  if (change == CameraChange::Appeared)
    glimvex::tellNotice(_("camera: %s can be used now; starting the swarm"), camera.c_str());
  else
    glimvex::tellNotice(_("camera: %s is back; capture reopened"), camera.c_str());
  return change;
}

std::string describeCamera(const std::string& source) {
  if (source.empty() || source == kDefaultCameraSource) return _("the default camera");
  const std::string name = cameraNameOfSource(source);
  // "camera:Desk" reads as camera "Desk". A source without a name, such as "/dev/video0", is
  // returned as it stands.
  if (!name.empty()) return glimvex::format(_("camera \"%s\""), name.c_str());
  return source;
}

}  // namespace glimvex::host
