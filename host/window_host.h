// What our own window does the same way on every display system: the camera
// opening in the background, the module's life with the window shown or
// hidden, the keys, the key help and notices, what is true of the camera, the
// snapshot and its flash, the recording, the settings window and the camera
// dialog, on one GLib main loop. The X11 and Wayland
// front ends derive from it and add their window's events.
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/camera_section.h"
#include "host/camera_watch.h"
#include "host/options.h"
#include "host/session.h"
#include "platform/core/glib_util.h"
#include "platform/core/run_loop.h"

typedef struct _GtkWindow GtkWindow;

namespace glimvex {
class BackgroundCamera;
class CameraSettingsWindow;
class GLSurface;
}  // namespace glimvex

namespace glimvex::host {

class VideoRecorder;
class CameraPublisher;

class WindowHost {
 public:
  WindowHost(const Options& options, GLSurface& surface);
  virtual ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Runs until a quit key, a close, a signal or the window's end; the exit status.
  int run();

 protected:
  // The window's events start reaching the host (the module may not exist yet).
  virtual void attachWindow() = 0;
  // Everything is set up: full screen when asked for, shown when it is.
  virtual void windowReady() = 0;
  // The window's events stop reaching the host.
  virtual void detachWindow() = 0;
  virtual void toggleFullScreen() = 0;
  // After the module has drawn (an X11 error may have come in meanwhile).
  virtual void afterDraw() {}
  // After GTK may have opened its display.
  virtual void afterGtk() {}
  // False when this tick's frame must wait (the compositor is not ready).
  virtual bool readyForTick() { return true; }
  // The settings window, or the camera dialog when no settings window is up,
  // is about to be shown: it may be made a transient of our window where the
  // display system lets GTK say so.
  virtual void ownDialog(GtkWindow* /*dialog*/) {}

  void quit(int status);
  void show();
  void hide();
  // A key of our own window (X11 keysyms, which xkbcommon shares); Control is
  // left out by the caller, so that Ctrl+Q quits like q.
  void onKey(unsigned long sym);
  void redrawStill();

  const Options& options_;
  GLSurface& surface_;
  std::unique_ptr<Session> session_;
  GLibRunLoop runLoop_;
  bool done_ = false;
  bool shown_ = false;  // mapped: the module animates once it exists

 private:
  void onTick();
  void snapshot();
  void toggleMirror();
  void showKeys();
  void showNotice(std::vector<std::string> lines, double seconds);
  void startRecording();
  void tapFrames();
  void stopRecording(const std::string& why = "");
  void openCameraSettings(const std::string& source);
  void onCameraTimer();
  void showCameraNotice();
  void settleCamera();
  void onCameraLook(bool startOpenings);
  void recreateSession(SessionSettings settings, std::shared_ptr<BackgroundCamera> opened = nullptr);
  void onCameraChoiceSaved(const HostCameraSettings& saved, bool cameraChanged, bool keepAspectChanged);
  void showSheet();
  // The picture as a PipeWire camera (--publish-camera, or the settings
  // window's switch), fed by the session's surface; a new session (another
  // camera) gets the same node. No PipeWire is said once, not for every session.
  void attachPublisher();
  void checkPublisher();
  void setPublishing(bool on);

  glib::MainLoop loop_;
  std::unique_ptr<Timer> tickTimer_;
  std::unique_ptr<Timer> noticeShown_;  // the still picture's redraws for a notice
  std::unique_ptr<Timer> noticeTimer_;
  std::unique_ptr<Timer> flashEnd_;          // the still picture's redraw after a flash
  std::unique_ptr<VideoRecorder> recorder_;  // the r key's recording, while it runs
  std::unique_ptr<Timer> recordingEnd_;      // a recording that stopped by itself, ended from the loop
  int recordWidth_ = 0, recordHeight_ = 0;
  std::unique_ptr<CameraWatch> watch_;
  std::unique_ptr<Timer> cameraTimer_;
  std::unique_ptr<CameraSection> section_;
  std::unique_ptr<CameraSettingsWindow> cameraSettings_;
  std::optional<SessionSettings> pendingSettings_;  // a camera chosen in the settings, for pendingIdle_
  guint pendingIdle_ = 0;
  int status_ = 0;
  std::unique_ptr<CameraPublisher> publisher_;
  bool publishWanted_ = false;
  bool publishTried_ = false;
};

}  // namespace glimvex::host
