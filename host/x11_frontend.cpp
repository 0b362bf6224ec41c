// The X11 front ends: our own window, XScreenSaver's window and the root
// window, all on one GLib main loop (X events, GTK, the timers, signals).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "module/cameras.h"
#include "host/camera_section.h"
#include "host/camera_watch.h"
#include "host/frontends.h"
#include "host/host_settings.h"
#include "host/publisher.h"
#include "host/recorder.h"
#include "host/session.h"
#include "host/snapshot.h"
#include "module/GlimvexView.h"
#include "platform/gtk/beep.h"
#include "platform/gl/glx_surface.h"
#include "platform/core/log.h"
#include "platform/core/output_file.h"
#include "platform/core/resources.h"
#include "platform/core/run_loop.h"
#include "platform/core/glib_util.h"
#include "platform/gtk/sheet.h"
#include "platform/x11/x11_window.h"

namespace glimvex::host {
namespace {

constexpr int kWindowWidth = 800;  // 4:3 like the camera picture
constexpr int kWindowHeight = 600;
constexpr double kRepaintOnExposeAbove = 0.1;  // seconds between ticks
constexpr double kSnapshotNoticeSeconds = 2.0;
constexpr double kKeysNoticeSeconds = 5.0;
constexpr double kRecordingNoticeSeconds = 3.0;
// How often the camera opening in the background is looked at: a picture
// that arrives is on screen soon after.
constexpr double kCameraCheckSeconds = 0.05;

// GTK puts its own I/O error handler in place of ours when it opens its
// display (while the module loads its settings window), and that one may end
// the process without a word: ours goes back once GTK is up.
void keepOurIOErrorHandler() { reinstallLostConnectionHandler(); }

class X11Host {
 public:
  X11Host(const Options& options, GLXWindowSurface& surface, X11ErrorTrap& errors)
      : options_(options),
        surface_(surface),
        errors_(errors),
        display_(surface.display()),
        window_(surface.window()),
        fullScreen_(display_, window_) {}

  int run() {
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    // Caught from here on; a stop asked for while the module is being
    // created is served as soon as the loop runs.
    const guint term = g_unix_signal_add(SIGTERM, &X11Host::onSignal, this);
    const guint intr = g_unix_signal_add(SIGINT, &X11Host::onSignal, this);
    // A closed terminal or the end of the session: the same as SIGTERM.
    const guint hangup = g_unix_signal_add(SIGHUP, &X11Host::onSignal, this);

    if (!surface_.ownsWindow()) watchForeignWindow(display_, window_);
    // The command line, else the settings window's switch.
    publishWanted_ = options_.publishCamera.has_value() || loadHostCameraSettings().publishCamera;
    const std::optional<X11WindowInfo> shown = windowInfo(display_, window_);

    // The camera opens in the background; the module is created once it
    // has sent a picture or has run past its open timeout. Until then the
    // window is black, and a stop is answered at once.
    SessionSettings settings = settingsFrom(options_);
    settings.cameraNotices = true;
    session_ = std::make_unique<Session>(settings, surface_, runLoop_);
    session_->openCameraInBackground();
    setEndSheetHook([](GtkWindow* sheet) { gtk_widget_hide(GTK_WIDGET(sheet)); });

    events_ = std::make_unique<X11EventSource>(display_, [this](XEvent& e) { onEvent(e); });
    watch_ = std::make_unique<CameraWatch>([this] { onCameraLook(true); });
    cameraTimer_ = Timer::scheduledTimer(runLoop_, kCameraCheckSeconds, true, [this] { onCameraTimer(); });
    onCameraTimer();

    if (surface_.ownsWindow() && options_.fullscreen) fullScreen_.set(true);
    if (shown && shown->mapped) show();

    if (!done_) g_main_loop_run(loop_.get());

    g_source_remove(term);
    g_source_remove(intr);
    g_source_remove(hangup);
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
    events_.reset();
    publisher_.reset();  // the node goes with the program
    session_.reset();
    return status_;
  }

 private:
  void quit(int status) {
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

  static gboolean onSignal(gpointer self) {
    static_cast<X11Host*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  void show() {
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
    checkErrors();
  }

  void hide() {
    shown_ = false;
    if (tickTimer_) tickTimer_->invalidate();
    tickTimer_.reset();
    if (session_) session_->stop();
  }

  void onTick() {
    session_->tick();
    checkPublisher();
    checkErrors();
  }

  // The picture as a PipeWire camera, fed by the session's surface; a new
  // session (another camera) gets the same node. Asked for once: no PipeWire
  // is said in one line, not again for every session.
  void attachPublisher() {
    if (!publishWanted_ || done_ || !session_ || !session_->created()) return;
    if (!publisher_ && !publishTried_) {
      publishTried_ = true;
      const double interval = frameInterval(options_.delay, GlimvexView::kCameraInterval);
      publisher_ = CameraPublisher::start(publishSettingsFrom(options_, interval > 0 ? 1 / interval : 40));
    }
    if (publisher_) publisher_->attach(session_->surface());
  }

  void checkPublisher() {
    std::string why;
    if (!publisher_ || publisher_->healthy(&why)) return;
    std::fprintf(stderr, "glimvex: stopped publishing the camera: %s; going on without it\n",
                 printableLogText(why).c_str());
    publisher_.reset();
  }

  // The settings window's switch, in force at once.
  void setPublishing(bool on) {
    publishWanted_ = on;
    publishTried_ = false;
    if (!on) publisher_.reset();
    attachPublisher();
  }

  // The window went away under us (XScreenSaver destroyed it) or the server
  // refused a request: end cleanly rather than the way Xlib would.
  void checkErrors() {
    XSync(display_, False);
    const int code = errors_.error();
    if (code == 0 || done_) return;
    if (windowGone()) {
      quit(0);
      return;
    }
    std::fprintf(stderr, "glimvex: X error: %s\n", x11ErrorText(display_, code).c_str());
    quit(1);
  }

  bool windowGone() { return !windowInfo(display_, window_); }

  void onEvent(XEvent& e) {
    if (done_) return;
    switch (e.type) {
      case ConfigureNotify:
        if (e.xconfigure.window == window_) session_->resize(e.xconfigure.width, e.xconfigure.height);
        break;
      case Expose:
        // The swarm repaints on its next tick anyway; redrawing it here would
        // step it faster. A still picture that ticks rarely repaints now.
        if (e.xexpose.count == 0 && !session_->created()) {
          session_->redraw();
        } else if (e.xexpose.count == 0 && session_->interval() > kRepaintOnExposeAbove) {
          redrawStill();
        }
        break;
      case MapNotify:
        if (e.xmap.window == window_) show();
        break;
      case UnmapNotify:
        // Hidden or iconified: nobody sees the swarm, so the camera goes off.
        if (e.xunmap.window == window_) hide();
        break;
      case DestroyNotify:
        if (e.xdestroywindow.window == window_) quit(0);
        break;
      case ClientMessage:
        // Only the window manager's close request: other messages may carry
        // the same atom in their first word. A ping is answered at once,
        // so that the window manager never takes us for hung.
        if (e.xclient.window != window_ || !surface_.ownsWindow()) break;
        if (answerPing(display_, e)) break;
        if (isCloseRequest(display_, e)) quit(0);
        break;
      case KeyPress:
        if (surface_.ownsWindow()) onKey(e);
        break;
      default:
        break;
    }
    checkErrors();
  }

  void onKey(XEvent& key) {
    // Control is left out, so that Ctrl+Q quits like q.
    const KeySym sym = keySymbolOf(key);
    if (sym == XK_q || sym == XK_Q || sym == XK_Escape) {
      quit(0);
    } else if (sym == XK_f || sym == XK_F || sym == XK_F11) {
      fullScreen_.toggle();
    } else if (!session_->created()) {
      return;  // the rest needs the module
    } else if (sym == XK_s || sym == XK_S) {
      showSheet();
    } else if (sym == XK_c || sym == XK_C) {
      openCameraSettings("");
    } else if (sym == XK_p || sym == XK_P) {
      snapshot();
    } else if (sym == XK_r || sym == XK_R) {
      if (recorder_)
        stopRecording();
      else
        startRecording();
    } else if (sym == XK_h || sym == XK_H || sym == XK_question || sym == XK_F1) {
      showKeys();
    }
  }

  // The next frame as the module draws it (without the frame rates or a
  // notice on it), into the pictures folder; a notice on the picture says
  // where it went.
  void snapshot() {
    session_->surface().captureNextFrame([this](bool ok, std::vector<unsigned char>& pixels, int w, int h) {
      std::string path, why = "cannot read the window's picture";
      if (ok && writeSnapshot(pixels.data(), w, h, snapshotFolder(), std::time(nullptr), &path, &why)) {
        std::fprintf(stderr, "glimvex: snapshot saved to %s\n", path.c_str());
        session_->surface().flash();  // on the screen only: the picture is taken
        // A still picture draws rarely: once more when the flash is over.
        if (session_->interval() > kRepaintOnExposeAbove)
          flashEnd_ = Timer::scheduledTimer(runLoop_, PresentingSurface::kFlashSeconds + 0.02, false, [this] {
            if (!done_) redrawStill();
          });
        showNotice({"Snapshot saved to", path}, kSnapshotNoticeSeconds);
        return;
      }
      std::fprintf(stderr, "glimvex: no snapshot: %s\n", why.c_str());
      showNotice({"No snapshot: " + why}, kSnapshotNoticeSeconds);
      beep();
    });
    // The swarm presents its next frame within a tick; a still picture now.
    if (session_->interval() > kRepaintOnExposeAbove) redrawStill();
  }

  // The window's frames as the module draws them (nothing of ours on them),
  // into a WebM in the videos folder, named when it is complete and never
  // over a file that is there; a killed run leaves nothing under a name.
  void startRecording() {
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
      std::fprintf(stderr, "glimvex: no recording: %s\n", why.c_str());
      showNotice({"No recording: " + why}, kRecordingNoticeSeconds);
      beep();
      return;
    }
    recordWidth_ = w;
    recordHeight_ = h;
    tapFrames();
    std::fprintf(stderr, "glimvex: recording the window into %s\n", folder.c_str());
    showNotice({"Recording into " + folder, "r stops it"}, kRecordingNoticeSeconds);
  }

  void tapFrames() {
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
  void stopRecording(const std::string& why = "") {
    if (!recorder_) return;
    if (session_) session_->surface().setFrameTap(nullptr);
    std::unique_ptr<VideoRecorder> recorder = std::move(recorder_);
    std::string error;
    const bool saved = recorder->framesAdded() > 0 && recorder->finish(&error);
    if (saved) {
      const std::string& path = recorder->path();
      std::fprintf(stderr, "glimvex: recording saved to %s%s%s\n", path.c_str(), why.empty() ? "" : "; stopped: ",
                   why.c_str());
      if (!done_) showNotice({"Recording saved to", path}, kRecordingNoticeSeconds);
      return;
    }
    if (error.empty()) error = why.empty() ? "no frame was recorded" : why;
    std::fprintf(stderr, "glimvex: no recording: %s\n", error.c_str());
    if (!done_) {
      showNotice({"No recording: " + error}, kRecordingNoticeSeconds);
      beep();
    }
  }

  // The keys, on the picture for a few seconds (h, ? or F1).
  void showKeys() {
    std::vector<std::string> lines = {"Keys:"};
    for (const KeyHelp& k : windowKeys()) lines.push_back(std::string(k.keys) + "\t" + k.what);
    showNotice(lines, kKeysNoticeSeconds);
  }

  void showNotice(std::vector<std::string> lines, double seconds) {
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

  void redrawStill() {
    if (!session_->animating()) return;
    session_->view().setNeedsDisplay(true);
    session_->view().displayIfNeeded();
  }

  // The camera settings dialog for a picker source ("" for the camera in
  // use); the swarm keeps running while it is up.
  void openCameraSettings(const std::string& source) {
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
      std::fprintf(stderr, "glimvex: the camera settings cannot be shown\n");
      beep();
      return;
    }
    // Over the settings window GTK says whose it is; else it is our window's.
    if (!parent && surface_.ownsWindow()) setTransientForX11Window(GTK_WINDOW(cameraSettings_->dialog()), window_);
  }

  // The module, once the camera opening has settled; then what the camera
  // does in the background. Never waits.
  void onCameraTimer() {
    settleCamera();
    showCameraNotice();
  }

  // What is true of the camera, on the picture as soon as it changes.
  void showCameraNotice() {
    if (done_ || !session_ || !session_->updateCameraNotice() || !shown_) return;
    if (!session_->created())
      session_->redraw();
    else if (session_->interval() > kRepaintOnExposeAbove)
      redrawStill();
  }

  void settleCamera() {
    if (done_ || !session_) return;
    if (session_->created()) {
      onCameraLook(false);
      return;
    }
    if (!session_->cameraSettled()) return;
    const glimvex::Size size = surface_.size();
    session_->create(static_cast<int>(size.width), static_cast<int>(size.height));
    keepOurIOErrorHandler();
    attachPublisher();
    if (shown_) show();
  }

  void onCameraLook(bool startOpenings) {
    if (done_ || !session_) return;
    const std::string camera = describeCamera(session_->settings().camera.value_or(""));
    switch (lookForCamera(*session_, startOpenings)) {
      case CameraChange::Appeared:
        std::fprintf(stderr, "glimvex: camera: %s can be used now; starting the swarm\n", camera.c_str());
        recreateSession(session_->settings(), session_->takeOpenedCamera());
        break;
      case CameraChange::Reopened:
        std::fprintf(stderr, "glimvex: camera: %s is back; capture reopened\n", camera.c_str());
        break;
      case CameraChange::Unchanged:
        break;
    }
  }

  // The module anew in the same window (its mode is chosen at creation),
  // with the camera `opened` in the background, else one it opens anew.
  void recreateSession(SessionSettings settings,  // a copy: the old session goes first
                       std::shared_ptr<BackgroundCamera> opened = nullptr) {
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

  void onCameraChoiceSaved(const HostCameraSettings& saved, bool cameraChanged, bool keepAspectChanged) {
    if (keepAspectChanged) session_->setKeepAspect(saved.keepAspect);
    if (!cameraChanged) return;
    SessionSettings next = session_->settings();
    next.camera = saved.source && *saved.source != kDefaultCameraSource ? *saved.source : std::string();
    std::fprintf(stderr, "glimvex: camera: switching to %s\n", describeCamera(*next.camera).c_str());
    // Not from inside the sheet's own handler: the old module (and its sheet) go.
    pendingSettings_ = next;
    if (pendingIdle_) return;
    pendingIdle_ = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* host = static_cast<X11Host*>(self);
          host->pendingIdle_ = 0;
          std::optional<SessionSettings> next = std::move(host->pendingSettings_);
          host->pendingSettings_.reset();
          if (next && !host->done_) host->recreateSession(*next);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void showSheet() {
    GtkWindow* sheet = session_->view().configureSheet();
    keepOurIOErrorHandler();
    if (!sheet) {
      std::fprintf(stderr, "glimvex: the settings window is not available\n");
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
    if (surface_.ownsWindow()) setTransientForX11Window(sheet, window_);
    gtk_window_present(sheet);
  }

  const Options& options_;
  GLXWindowSurface& surface_;
  X11ErrorTrap& errors_;
  Display* display_;
  unsigned long window_;
  GLibRunLoop runLoop_;
  glib::MainLoop loop_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<X11EventSource> events_;
  std::unique_ptr<Timer> tickTimer_;
  std::unique_ptr<Timer> noticeShown_;  // the still picture's redraws for a notice
  std::unique_ptr<Timer> noticeTimer_;
  std::unique_ptr<Timer> flashEnd_;  // the still picture's redraw after a flash
  std::unique_ptr<VideoRecorder> recorder_;  // the r key's recording, while it runs
  std::unique_ptr<Timer> recordingEnd_;      // a recording that stopped by itself, ended from the loop
  int recordWidth_ = 0, recordHeight_ = 0;
  std::unique_ptr<CameraWatch> watch_;
  std::unique_ptr<Timer> cameraTimer_;
  std::unique_ptr<CameraSection> section_;
  std::unique_ptr<CameraSettingsWindow> cameraSettings_;
  std::unique_ptr<CameraPublisher> publisher_;  // declared after session_: goes first
  bool publishWanted_ = false;
  bool publishTried_ = false;
  std::optional<SessionSettings> pendingSettings_;  // a camera chosen in the settings, for pendingIdle_
  guint pendingIdle_ = 0;
  bool done_ = false;
  bool shown_ = false;  // mapped: the module animates once it exists
  int status_ = 0;
  X11FullScreen fullScreen_;
};

// -geometry as X writes it, for the window's placement ("" without offsets).
std::string geometryText(const std::optional<Geometry>& g) {
  if (!g || !g->x || !g->y) return "";
  std::string text;
  if (g->width) text = std::to_string(g->width) + "x" + std::to_string(g->height);
  text += (g->xFromRight ? "-" : "+") + std::to_string(*g->x);
  text += (g->yFromBottom ? "-" : "+") + std::to_string(*g->y);
  return text;
}

// The program's icon: beside the other resources when running from the
// source tree, else where the installation put it for the desktop.
std::string iconPath() {
  std::string path = pathForResource("glimvex", "svg");
  if (path.empty()) {
    path = resourceDirectory() + "/../icons/hicolor/scalable/apps/glimvex.svg";
    if (access(path.c_str(), R_OK) != 0) path.clear();
  }
  return path;
}

}  // namespace

int runX11(const Options& options, std::string* fallbackMessage) {
  X11ErrorTrap errors;  // outlives the surface: tearing down a lost window raises errors too
  // The camera goes off with the process.
  setLostConnectionMessage("glimvex: lost the connection to the X server");
  std::string why;
  std::unique_ptr<GLXWindowSurface> surface;
  if (options.frontEnd == FrontEnd::Foreign) {
    surface = createForeignWindowSurface(options.windowId, &why);
  } else if (options.frontEnd == FrontEnd::Root) {
    const unsigned long root = virtualRootWindow(&why);
    if (root) surface = createForeignWindowSurface(root, &why);
  } else {
    OwnWindowOptions own;
    own.geometry = geometryText(options.geometry);
    own.iconPath = iconPath();
    surface = createWindowSurface(options.sizeGiven ? options.width : kWindowWidth,
                                  options.sizeGiven ? options.height : kWindowHeight, "Glimvex", &why, {}, {}, own);
  }
  if (!surface) {
    if (fallbackMessage) {
      *fallbackMessage = why;
      return -1;
    }
    std::fprintf(stderr, "glimvex: %s\n", why.c_str());
    return 1;
  }
  X11Host host(options, *surface, errors);
  return host.run();
}

}  // namespace glimvex::host
