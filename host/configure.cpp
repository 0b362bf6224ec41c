// --configure: only the settings window, for a desktop menu entry.
#include <gtk/gtk.h>

#include <cstdio>

#include "module/cameras.h"
#include "host/camera_section.h"
#include "host/frontends.h"
#include "host/session.h"
#include "module/GlimvexView.h"
#include "platform/gl/egl_surface.h"
#include "platform/core/run_loop.h"
#include "platform/gtk/sheet.h"
#include "platform/core/i18n.h"
#include "platform/core/log.h"
#include "platform/core/stop_signals.h"

namespace glimvex::host {

int runConfigure(const Options& options) {
  if (!ensureGtk()) {
    tellError(_("cannot open the settings window: no display"));
    return 1;
  }
  std::string why;
  // The module draws nothing here, but creates its views on a GL context.
  std::unique_ptr<GLSurface> surface = createOffscreenSurface(64, 48, &why);
  if (!surface) {
    tellError("%s", why.c_str());
    return 1;
  }
  GLibRunLoop runLoop;
  SessionSettings settings = settingsFrom(options);
  settings.camera = kNoCameraSource;
  settings.cameraWanted = false;
  Session session(settings, *surface, runLoop);
  session.create(64, 48);

  GtkWindow* sheet = session.view().configureSheet();
  if (!sheet) {
    tellError(_("the settings window could not be loaded"));
    return 1;
  }
  // The camera block: the camera stays off, but its controls can be adjusted.
  std::unique_ptr<CameraSettingsWindow> cameraSettings;
  CameraSection::Hooks hooks;
  hooks.openCameraSettings = [&](const std::string& source) {
    cameraSettings.reset();
    cameraSettings = CameraSettingsWindow::open(session.cameraDeviceToAdjust(source), sheet);
  };
  std::unique_ptr<CameraSection> section = CameraSection::attach(sheet, systemCameraDirectory(), std::move(hooks));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // OK (or closing the window) ends the sheet, and with it this run.
  setEndSheetHook([loop](GtkWindow* s) {
    gtk_widget_hide(GTK_WIDGET(s));
    g_main_loop_quit(loop);
  });
  // A stop ends it as closing the window does: nothing is stored.
  StopSignalWatch stopped([loop](int) { g_main_loop_quit(loop); });
  gtk_window_present(sheet);
  g_main_loop_run(loop);
  setEndSheetHook({});
  g_main_loop_unref(loop);
  cameraSettings.reset();  // saves what the user set
  section.reset();
  return 0;
}

}  // namespace glimvex::host
