#include "host/window_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/host_settings.h"
#include "host/publisher.h"
#include "host/recorder.h"
#include "host/snapshot.h"
#include "module/GlimvexView.h"
#include "module/background_camera.h"
#include "module/camera_settings_window.h"
#include "module/cameras.h"
#include "platform/core/log.h"
#include "platform/core/output_file.h"
#include "platform/core/stop_signals.h"
#include "platform/gtk/beep.h"
#include "platform/gl/gl_surface.h"
#include "platform/gtk/sheet.h"
#include "platform/core/log.h"
#include "platform/core/i18n.h"

// The keys, as X11 and xkbcommon both number them.
#include <xkbcommon/xkbcommon-keysyms.h>

namespace glimvex::host {
namespace {

constexpr double kRepaintOnExposeAbove = 0.1;  // seconds between ticks
constexpr double kSnapshotNoticeSeconds = 2.0;
constexpr double kKeysNoticeSeconds = 5.0;
constexpr double kRecordingNoticeSeconds = 3.0;
// How often the camera opening in the background is looked at: a picture
// that arrives is on screen soon after.
constexpr double kCameraCheckSeconds = 0.05;

}  // namespace

WindowHost::WindowHost(const Options& options, GLSurface& surface) : options_(options), surface_(surface) {}

WindowHost::~WindowHost() = default;

int WindowHost::run() {
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  // SIGTERM, ^C, a closed terminal or the end of the session (caught
  // since main): a stop asked for before now or while the module is being
  // created is served as soon as the loop runs.
  StopSignalWatch stopped([this](int) { quit(0); });
  // The command line, else the settings window's switch.
  publishWanted_ = options_.publishCamera.has_value() || loadHostCameraSettings().publishCamera;

  // The camera opens in the background; the module is created once it
  // has sent a picture or has run past its open timeout. Until then the
  // window is black, and a stop is answered at once.
  SessionSettings settings = settingsFrom(options_);
  settings.cameraNotices = true;
  session_ = std::make_unique<Session>(settings, surface_, runLoop_);
  session_->openCameraInBackground();
  setEndSheetHook([](GtkWindow* sheet) { gtk_widget_hide(GTK_WIDGET(sheet)); });

  attachWindow();
  watch_ = std::make_unique<CameraWatch>([this] { onCameraLook(true); });
  cameraTimer_ = Timer::scheduledTimer(runLoop_, kCameraCheckSeconds, true, [this] { onCameraTimer(); });
  onCameraTimer();

  windowReady();

  if (!done_) g_main_loop_run(loop_.get());

  stopRecording();
  hide();
  noticeShown_.reset();
  recordingEnd_.reset();
  flashEnd_.reset();
  noticeTimer_.reset();
  setEndSheetHook({});
  if (pendingIdle_) g_source_remove(pendingIdle_);
  pendingIdle_ = 0;
  if (cameraTimer_) cameraTimer_->invalidate();
  cameraTimer_.reset();
  watch_.reset();
  cameraSettings_.reset();
  section_.reset();
  detachWindow();
  publisher_.reset();  // the node goes with the program, before the surface it reads
  session_.reset();
  return status_;
}

void WindowHost::quit(int status) {
  if (done_) return;
  done_ = true;
  status_ = status;
  // The camera goes off before anything else; what was recorded is kept.
  hide();
  stopRecording();
  cameraSettings_.reset();  // saves what the user set
  publisher_.reset();
  if (loop_) g_main_loop_quit(loop_.get());
}

void WindowHost::show() {
  if (done_) return;
  shown_ = true;
  if (!session_->created()) {
    session_->redraw();  // black until the camera has settled
    return;
  }
  if (session_->animating()) return;
  session_->start();
  // The module's interval: -delay reaches it through the session's
  // settings; the still no-camera picture keeps its long one.
  tickTimer_ = Timer::scheduledTimer(runLoop_, session_->interval(), true, [this] { onTick(); });
  // Something to look at before the first tick (the no-camera picture
  // ticks only every 6000 s).
  session_->view().setNeedsDisplay(true);
  session_->view().displayIfNeeded();
  afterDraw();
}

void WindowHost::hide() {
  shown_ = false;
  if (tickTimer_) tickTimer_->invalidate();
  tickTimer_.reset();
  if (session_) session_->stop();
}

void WindowHost::onTick() {
  if (!readyForTick()) return;
  session_->tick();
  checkPublisher();
  afterDraw();
}

void WindowHost::onKey(unsigned long sym) {
  if (sym == XKB_KEY_q || sym == XKB_KEY_Q || sym == XKB_KEY_Escape) {
    quit(0);
  } else if (sym == XKB_KEY_f || sym == XKB_KEY_F || sym == XKB_KEY_F11) {
    toggleFullScreen();
  } else if (!session_->created()) {
    return;  // the rest needs the module
  } else if (sym == XKB_KEY_s || sym == XKB_KEY_S) {
    showSheet();
  } else if (sym == XKB_KEY_c || sym == XKB_KEY_C) {
    openCameraSettings("");
  } else if (sym == XKB_KEY_p || sym == XKB_KEY_P) {
    snapshot();
  } else if (sym == XKB_KEY_r || sym == XKB_KEY_R) {
    if (recorder_)
      stopRecording();
    else
      startRecording();
  } else if (sym == XKB_KEY_m || sym == XKB_KEY_M) {
    toggleMirror();
  } else if (sym == XKB_KEY_h || sym == XKB_KEY_H || sym == XKB_KEY_question || sym == XKB_KEY_F1) {
    showKeys();
  }
}

// The next frame as the module draws it (without the frame rates or a
// notice on it), into the pictures folder; a notice on the picture says
// where it went.
void WindowHost::snapshot() {
  session_->surface().captureNextFrame([this](bool ok, std::vector<unsigned char>& pixels, int w, int h) {
    std::string path, why = "cannot read the window's picture";
    if (ok && writeSnapshot(pixels.data(), w, h, snapshotFolder(), std::time(nullptr), &path, &why)) {
      glimvex::tellNotice(_("snapshot saved to %s"), path.c_str());
      session_->surface().flash();  // on the screen only: the picture is taken
      // A still picture draws rarely: once more when the flash is over.
      if (session_->interval() > kRepaintOnExposeAbove)
        flashEnd_ = Timer::scheduledTimer(runLoop_, PresentingSurface::kFlashSeconds + 0.02, false, [this] {
          if (!done_) redrawStill();
        });
      showNotice({_("Snapshot saved to"), path}, kSnapshotNoticeSeconds);
      return;
    }
    glimvex::tellWarning(_("no snapshot: %s"), why.c_str());
    showNotice({glimvex::format(_("No snapshot: %s"), why.c_str())}, kSnapshotNoticeSeconds);
    beep();
  });
  // The swarm presents its next frame within a tick; a still picture now.
  if (session_->interval() > kRepaintOnExposeAbove) redrawStill();
}

// The window's frames as the module draws them (nothing of ours on them),
// into a WebM in the videos folder, named when it is complete and never
// over a file that is there; a killed run leaves nothing under a name.
void WindowHost::startRecording() {
  const glimvex::Size size = surface_.size();
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  const std::string folder = videosFolder();
  std::string why;
  std::unique_ptr<OutputFile> file;
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    why = "cannot make the folder " + folder + ": " + std::strerror(errno);
  } else {
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    file = OutputFile::openNew(folder, [local](int n) { return recordingName(local, n); }, &why);
  }
  // The swarm's own pace; a still picture is recorded at one frame a second.
  const int fps = std::clamp(static_cast<int>(std::lround(1.0 / session_->interval())), 1, 60);
  if (file) recorder_ = VideoRecorder::open(std::move(file), w, h, fps, &why);
  if (!recorder_) {
    glimvex::tellWarning(_("no recording: %s"), why.c_str());
    showNotice({glimvex::format(_("No recording: %s"), why.c_str())}, kRecordingNoticeSeconds);
    beep();
    return;
  }
  recordWidth_ = w;
  recordHeight_ = h;
  tapFrames();
  glimvex::tellNotice(_("recording the window into %s"), folder.c_str());
  showNotice({glimvex::format(_("Recording into %s"), folder.c_str()), _("r stops it")}, kRecordingNoticeSeconds);
}

void WindowHost::tapFrames() {
  if (!recorder_ || !session_) return;
  session_->surface().setFrameTap([this](const std::vector<unsigned char>& rgba, int w, int h, double) {
    if (!recorder_ || recordingEnd_) return;
    std::string why;
    if (w != recordWidth_ || h != recordHeight_)
      why = "the window changed size";
    else if (recorder_->addFrame(rgba.data(), &why))
      return;
    // Not from inside the frame being presented.
    recordingEnd_ = Timer::scheduledTimer(runLoop_, 0, false, [this, why] {
      recordingEnd_.reset();
      stopRecording(why);
    });
  });
}

// Finishes the video: it gets its name now. With `why`, the recording
// stopped by itself and says so.
void WindowHost::stopRecording(const std::string& why) {
  if (!recorder_) return;
  if (session_) session_->surface().setFrameTap(nullptr);
  std::unique_ptr<VideoRecorder> recorder = std::move(recorder_);
  std::string error;
  const bool saved = recorder->framesAdded() > 0 && recorder->finish(&error);
  if (saved) {
    const std::string& path = recorder->path();
    if (why.empty())
      glimvex::tellNotice(_("recording saved to %s"), path.c_str());
    else
      glimvex::tellNotice(_("recording saved to %s; stopped: %s"), path.c_str(), why.c_str());
    if (!done_) showNotice({_("Recording saved to"), path}, kRecordingNoticeSeconds);
    return;
  }
  if (error.empty()) error = why.empty() ? "no frame was recorded" : why;
  glimvex::tellWarning(_("no recording: %s"), error.c_str());
  if (!done_) {
    showNotice({glimvex::format(_("No recording: %s"), error.c_str())}, kRecordingNoticeSeconds);
    beep();
  }
}

// The keys, on the picture for a few seconds (h, ? or F1).
void WindowHost::showKeys() {
  std::vector<std::string> lines = {_("Keys:")};
  for (const KeyHelp& k : windowKeys()) lines.push_back(std::string(k.keys) + "\t" + _(k.what));
  showNotice(lines, kKeysNoticeSeconds);
}

void WindowHost::showNotice(std::vector<std::string> lines, double seconds) {
  session_->surface().showNotice(std::move(lines), seconds);
  if (session_->interval() <= kRepaintOnExposeAbove) return;
  // A still picture draws rarely: at once (from the loop, since a snapshot's
  // notice comes from inside a frame's presentation), and once more when the
  // notice ends.
  noticeShown_ = Timer::scheduledTimer(runLoop_, 0, false, [this] {
    if (!done_) redrawStill();
  });
  noticeTimer_ = Timer::scheduledTimer(runLoop_, seconds + 0.05, false, [this] {
    if (!done_) redrawStill();
  });
}

void WindowHost::redrawStill() {
  if (!session_->animating()) return;
  session_->view().setNeedsDisplay(true);
  session_->view().displayIfNeeded();
}

// The camera settings dialog for a picker source ("" for the camera in
// use); the swarm keeps running while it is up.
void WindowHost::openCameraSettings(const std::string& source) {
  const std::string path = session_->cameraDeviceToAdjust(source);
  if (cameraSettings_ && cameraSettings_->isOpen() && cameraSettings_->devicePath() == path) {
    cameraSettings_->present();
    return;
  }
  cameraSettings_.reset();
  GtkWindow* sheet = session_->view().configureSheet();
  GtkWindow* parent = sheet && gtk_widget_get_visible(GTK_WIDGET(sheet)) ? sheet : nullptr;
  cameraSettings_ = CameraSettingsWindow::open(path, parent);
  if (!cameraSettings_) {
    glimvex::tellWarning(_("the camera settings cannot be shown"));
    beep();
    return;
  }
  // Over the settings window GTK says whose it is; else it is our window's.
  if (!parent) ownDialog(GTK_WINDOW(cameraSettings_->dialog()));
}

// The module, once the camera opening has settled; then what the camera
// does in the background. Never waits.
void WindowHost::onCameraTimer() {
  settleCamera();
  showCameraNotice();
}

// What is true of the camera, on the picture as soon as it changes.
void WindowHost::showCameraNotice() {
  if (done_ || !session_ || !session_->updateCameraNotice() || !shown_) return;
  if (!session_->created())
    session_->redraw();
  else if (session_->interval() > kRepaintOnExposeAbove)
    redrawStill();
}

void WindowHost::settleCamera() {
  if (done_ || !session_) return;
  if (session_->created()) {
    onCameraLook(false);
    return;
  }
  if (!session_->cameraSettled()) return;
  const glimvex::Size size = surface_.size();
  session_->create(static_cast<int>(size.width), static_cast<int>(size.height));
  afterGtk();
  attachPublisher();
  if (shown_) show();
}

void WindowHost::onCameraLook(bool startOpenings) {
  if (done_ || !session_) return;
  if (lookForCamera(*session_, startOpenings) == CameraChange::Appeared)
    recreateSession(session_->settings(), session_->takeOpenedCamera());
}

// The module anew in the same window (its mode is chosen at creation),
// with the camera `opened` in the background, else one it opens anew.
void WindowHost::recreateSession(SessionSettings settings,  // a copy: the old session goes first
                                 std::shared_ptr<BackgroundCamera> opened) {
  const bool shown = shown_;
  hide();
  section_.reset();  // its widgets go with the old module's sheet
  if (publisher_) publisher_->detach();
  session_.reset();
  session_ = std::make_unique<Session>(settings, surface_, runLoop_);
  if (opened)
    session_->useOpenedCamera(std::move(opened));
  else
    session_->openCameraInBackground();
  shown_ = shown;
  tapFrames();  // a recording goes on in the new module's frames
  onCameraTimer();
  if (shown_ && !session_->created()) session_->redraw();
}

// Mirror on and off; stored, so that the next start shows it the same way.
void WindowHost::toggleMirror() {
  const bool mirror = !session_->settings().mirror;
  session_->setMirror(mirror);
  storeMirror(mirror);
}

void WindowHost::onCameraChoiceSaved(const HostCameraSettings& saved, bool cameraChanged, bool keepAspectChanged) {
  if (keepAspectChanged) session_->setKeepAspect(saved.keepAspect);
  if (!cameraChanged) return;
  SessionSettings next = session_->settings();
  next.camera = saved.source && *saved.source != kDefaultCameraSource ? *saved.source : std::string();
  // The mode stored for that camera; this run's --camera-size no longer counts.
  const CameraMode mode = loadCameraMode(saved.source.value_or(kDefaultCameraSource));
  next.cameraWidth = mode.width;
  next.cameraHeight = mode.height;
  next.cameraFps = mode.fps;
  glimvex::tellNotice(_("camera: switching to %s"), describeCamera(*next.camera).c_str());
  // Not from inside the sheet's own handler: the old module (and its sheet) go.
  pendingSettings_ = next;
  if (pendingIdle_) return;
  pendingIdle_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* host = static_cast<WindowHost*>(self);
        host->pendingIdle_ = 0;
        std::optional<SessionSettings> next = std::move(host->pendingSettings_);
        host->pendingSettings_.reset();
        if (next && !host->done_) host->recreateSession(*next);
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowHost::showSheet() {
  GtkWindow* sheet = session_->view().configureSheet();
  afterGtk();
  if (!sheet) {
    glimvex::tellWarning(_("the settings window is not available"));
    beep();
    return;
  }
  if (!section_ || section_->sheet() != sheet) {
    CameraSection::Hooks hooks;
    hooks.openCameraSettings = [this](const std::string& source) { openCameraSettings(source); };
    hooks.saved = [this](const HostCameraSettings& s, bool camera, bool keep) { onCameraChoiceSaved(s, camera, keep); };
    hooks.publishChanged = [this](bool on) { setPublishing(on); };
    section_ = CameraSection::attach(sheet, systemCameraDirectory(), std::move(hooks));
  } else {
    section_->show();
  }
  ownDialog(sheet);
  gtk_window_present(sheet);
}

void WindowHost::attachPublisher() {
  if (!publishWanted_ || done_ || !session_ || !session_->created()) return;
  if (!publisher_ && !publishTried_) {
    publishTried_ = true;
    const double interval = frameInterval(options_.delay, GlimvexView::kCameraInterval);
    publisher_ = CameraPublisher::start(publishSettingsFrom(options_, interval > 0 ? 1 / interval : 40));
  }
  if (publisher_) publisher_->attach(session_->surface());
}

void WindowHost::checkPublisher() {
  std::string why;
  if (!publisher_ || publisher_->healthy(&why)) return;
  std::fprintf(stderr, "glimvex: stopped publishing the camera: %s; going on without it\n",
               printableLogText(why).c_str());
  publisher_.reset();
}

void WindowHost::setPublishing(bool on) {
  publishWanted_ = on;
  publishTried_ = false;
  if (!on) publisher_.reset();
  attachPublisher();
}

}  // namespace glimvex::host
