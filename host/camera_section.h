// The host's camera section of the settings window (the block "cameraSection"
// of GlimvexConfigSheet.ui, beside the module's own settings): the camera
// list, the "Camera settings…" button, the camera's picture size and frame
// rate (from those the chosen camera offers, kept for each camera), the
// keep-aspect check box and the switch that publishes the picture as a
// camera. OK stores the choice in host.conf; closing the sheet otherwise
// stores nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "module/cameras.h"
#include "host/host_settings.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace glimvex::host {

class CameraSection {
 public:
  struct Hooks {
    // "Camera settings…": the dialog for the camera chosen in the list.
    std::function<void(const std::string& source)> openCameraSettings;
    // OK, after the choice has been stored; which of the two the user changed
    // since the sheet was shown (a new mode for the camera counts as a change
    // of camera: it is opened anew).
    std::function<void(const HostCameraSettings& saved, bool cameraChanged, bool keepAspectChanged)> saved;
    // OK, with the publishing switch turned since the sheet was shown.
    std::function<void(bool publish)> publishChanged;
  };

  // Connects to the camera block of `sheet`; null when the sheet has none.
  // The list is filled from `directory` each time show() is called.
  static std::unique_ptr<CameraSection> attach(GtkWindow* sheet, std::unique_ptr<CameraDirectory> directory,
                                               Hooks hooks);
  ~CameraSection();
  CameraSection(const CameraSection&) = delete;
  CameraSection& operator=(const CameraSection&) = delete;

  // Before the sheet is presented: the cameras present now, the stored choice
  // and check box selected.
  void show();
  std::string chosenSource() const;
  // The mode chosen for that camera; all 0 for the camera's own choice.
  CameraMode chosenMode() const;
  bool keepAspect() const;
  bool publishCamera() const;
  GtkWindow* sheet() const { return sheet_; }

  // What the buttons do, for the signal handlers.
  void onOk();
  void onCameraSettings();
  void onCameraChosen();

 private:
  CameraSection() = default;
  GtkWindow* sheet_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* button_ = nullptr;
  GtkWidget* keep_ = nullptr;
  GtkWidget* modes_ = nullptr;  // null in a sheet without the mode row
  GtkWidget* ok_ = nullptr;
  GtkWidget* publish_ = nullptr;  // the publishing switch; a sheet may come without it
  std::unique_ptr<CameraDirectory> directory_;
  Hooks hooks_;
  std::string shownSource_;
  bool shownKeepAspect_ = false;
  CameraMode shownMode_;
  bool shownPublish_ = false;
};

}  // namespace glimvex::host
