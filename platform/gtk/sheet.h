// The configure sheet's platform side: loading a GtkBuilder interface file
// with its handlers connected by name, ending a sheet, and the slider and
// matrix controls the module reads and sets.
//
// Controls are thin, non-owning handles on widgets that the interface file
// keeps alive. A handle on nothing (an outlet that was never connected, or
// a sheet that failed to load) accepts every call and answers 0.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _GObject GObject;
typedef struct _GtkBuilder GtkBuilder;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkRange GtkRange;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkToggleButton GtkToggleButton;
typedef struct _GdkPixbuf GdkPixbuf;

namespace glimvex {

// Initialises GTK on first use; true when a display could be opened.
bool ensureGtk();

class InterfaceFile {
 public:
  using Handler = std::function<void(GObject* sender)>;
  using Handlers = std::map<std::string, Handler>;

  // Loads the interface file at `path`; every signal whose handler name is in
  // `handlers` is connected to it. On failure: null, and *error says why.
  static std::unique_ptr<InterfaceFile> load(const std::string& path, const Handlers& handlers,
                                             std::string* error);
  // The interface file "name.ui" of the resource folder.
  static std::unique_ptr<InterfaceFile> loadNamed(const std::string& name, const Handlers& handlers,
                                                  std::string* error);
  // Destroys the file's windows.
  ~InterfaceFile();
  InterfaceFile(const InterfaceFile&) = delete;
  InterfaceFile& operator=(const InterfaceFile&) = delete;

  // The object with that id, null when there is none. Not owning.
  GObject* object(const std::string& id) const;
  GtkWindow* window(const std::string& id) const;
  GtkWidget* widget(const std::string& id) const;

 private:
  explicit InterfaceFile(GtkBuilder* builder) : builder_(builder) {}
  GtkBuilder* builder_;
};

// The widget inside `root` (itself included) that the interface file gave
// the id `id`; null when there is none. For the host, which adds its own
// block to the module's sheet.
GtkWidget* findWidgetById(GtkWidget* root, const std::string& id);

// Ending a sheet lets whoever presented it take it down. The host sets a
// hook; without one the sheet's window is hidden. An empty hook restores that.
using EndSheetHook = std::function<void(GtkWindow* sheet)>;
void setEndSheetHook(EndSheetHook hook);
void endSheet(GtkWindow* sheet);

// Makes the sheet cancellable: its "cancelButton", the Escape key and the
// window's close button all cancel (see cancelSheet), and closing never
// destroys a window that the module still refers to. Each time the sheet
// shows, the state of its controls is remembered for a cancel.
void endSheetOnClose(GtkWindow* sheet);

// When the X window of `window` is destroyed from outside (xdotool
// windowclose), `closed` is called as if the user had closed it, after the
// widget has let go of its X window (it can be shown again later). GTK hears
// nothing of it, so it neither warns nor destroys a window someone still
// holds. endSheetOnClose does this for a sheet, as a cancel.
void closeOnOutsideDestroy(GtkWindow* window, std::function<void(GtkWindow*)> closed);

// Tells the window manager that `window` (realized here if it is not yet)
// belongs to the X window `owner` (WM_TRANSIENT_FOR), which GTK does not
// know: it keeps it above that window and out of the task bar. Nothing under
// a display that is not X11.
void setTransientForX11Window(GtkWindow* window, unsigned long owner);

// Puts every slider, toggle and choice of the sheet back as it was when the
// sheet was last shown, then ends the sheet. Nothing is applied or stored.
void cancelSheet(GtkWindow* sheet);

// The widget with interface-file id `id` inside `sheet`, or null.
GtkWidget* findSheetWidget(GtkWindow* sheet, const std::string& id);

// A slider with integer values (a GtkRange, e.g. a GtkScale).
class Slider {
 public:
  Slider() = default;
  explicit Slider(GtkRange* range) : range_(range) {}
  explicit operator bool() const { return range_ != nullptr; }

  // Clamped to the slider's range, like any slider.
  void setIntValue(int value);
  // The value rounded to the nearest whole step.
  int intValue() const;
  GtkRange* widget() const { return range_; }

 private:
  GtkRange* range_ = nullptr;
};

// A one-column matrix of toggle cells: the toggle buttons (radio buttons)
// among the container's children, top to bottom, are rows 0, 1, 2, ...
class RadioGroup {
 public:
  RadioGroup() = default;
  explicit RadioGroup(GtkWidget* container) : container_(container) {}
  explicit operator bool() const { return container_ != nullptr; }

  // Selects the cell at `row` of column 0; any other cell is ignored.
  void selectCellAtRow(int row, int column);
  // The row of the selected cell; -1 when none is selected; 0 on no matrix.
  int selectedRow() const;
  int numberOfRows() const;
  GtkToggleButton* cellAtRow(int row) const;
  // Shows `picture` on the cell of `row` (the cell must carry a GtkImage as
  // its button image).
  void setImageAtRow(int row, GdkPixbuf* picture);

 private:
  GtkWidget* container_ = nullptr;
};

}  // namespace glimvex
