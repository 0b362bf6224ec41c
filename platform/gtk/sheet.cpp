#include "platform/gtk/sheet.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/resources.h"
#include "platform/core/small_file.h"

namespace glimvex {

namespace {

EndSheetHook& endSheetHook() {
  static EndSheetHook h;
  return h;
}

struct HandlerData {
  InterfaceFile::Handler handler;
};

void on_handler(GObject* sender, gpointer data) {
  static_cast<HandlerData*>(data)->handler(sender);
}

void on_handler_data_free(gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }

void on_connect(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handlerName, GObject*,
                GConnectFlags flags, gpointer user) {
  const auto* handlers = static_cast<const InterfaceFile::Handlers*>(user);
  auto it = handlers->find(handlerName);
  if (it == handlers->end()) {
    logLine("Interface file: no handler \"%s\" for signal \"%s\"", handlerName, signal);
    return;
  }
  // The closure owns its copy of the handler, so it can never outlive it.
  g_signal_connect_data(object, signal, G_CALLBACK(on_handler), new HandlerData{it->second},
                        on_handler_data_free, static_cast<GConnectFlags>(flags & G_CONNECT_AFTER));
}

void destroyWindows(GtkBuilder* builder) {
  GSList* objects = gtk_builder_get_objects(builder);
  for (GSList* l = objects; l; l = l->next)
    if (GTK_IS_WINDOW(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_slist_free(objects);
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  cancelSheet(GTK_WINDOW(widget));
  return TRUE;  // keep the window: the module still holds it
}

// A window of ours whose X window is destroyed from outside (xdotool
// windowclose) is closed as its user would close it. GDK is not told: it
// would warn, and GTK would destroy a window that someone still holds, with
// criticals on the way. The widget lets go of its X window instead (the
// errors that raises are expected and dropped), and can be shown anew later.
constexpr const char* kClosedKey = "glimvex-closed-from-outside";
using ClosedHandler = std::function<void(GtkWindow*)>;

gboolean on_window_gone(gpointer data) {
  auto* window = static_cast<GtkWidget*>(data);
  const gchar* shown = gtk_window_get_title(GTK_WINDOW(window));
  const std::string title = shown ? shown : "A window";
  GdkDisplay* display = gtk_widget_get_display(window);
  gdk_x11_display_error_trap_push(display);
  gtk_widget_hide(window);
  gtk_widget_unrealize(window);
  if (auto* closed = static_cast<ClosedHandler*>(g_object_get_data(G_OBJECT(window), kClosedKey)))
    (*closed)(GTK_WINDOW(window));
  gdk_x11_display_error_trap_pop_ignored(display);
  logInfo("%s: its window was destroyed from outside, and it is closed", title.c_str());
  g_object_unref(window);
  return G_SOURCE_REMOVE;
}

GdkFilterReturn on_window_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  const XEvent* xevent = static_cast<const XEvent*>(native);
  auto* widget = static_cast<GtkWidget*>(data);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (xevent->type != DestroyNotify || !window || xevent->xdestroywindow.window != GDK_WINDOW_XID(window))
    return GDK_FILTER_CONTINUE;
  // Not from inside GDK's event translation.
  g_idle_add_full(G_PRIORITY_HIGH, &on_window_gone, g_object_ref(widget), nullptr);
  return GDK_FILTER_REMOVE;
}

// Whatever GTK sent the window before the destruction reached us (it may be
// painting it) fails too, and GDK ends the program on an X error that no trap
// covers: while the window is on screen, one covers it.
constexpr const char* kTrapKey = "glimvex-window-error-trap";

void on_window_map(GtkWidget* window, gpointer) {
  if (g_object_get_data(G_OBJECT(window), kTrapKey)) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  gdk_x11_display_error_trap_push(display);
  g_object_set_data(G_OBJECT(window), kTrapKey, GINT_TO_POINTER(1));
}

void on_window_unmap(GtkWidget* window, gpointer) {
  if (!g_object_get_data(G_OBJECT(window), kTrapKey)) return;
  g_object_set_data(G_OBJECT(window), kTrapKey, nullptr);
  gdk_x11_display_error_trap_pop_ignored(gtk_widget_get_display(window));
}

void on_window_realize(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget); window && GDK_IS_X11_WINDOW(window))
    gdk_window_add_filter(window, &on_window_x_event, widget);
}

void on_window_unrealize(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget); window && GDK_IS_X11_WINDOW(window))
    gdk_window_remove_filter(window, &on_window_x_event, widget);
}

gboolean on_sheet_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  cancelSheet(GTK_WINDOW(widget));
  return TRUE;
}

void on_cancel_clicked(GtkButton*, gpointer sheet) { cancelSheet(GTK_WINDOW(sheet)); }

// Every widget under `widget`, itself included, parents first.
void eachWidget(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) eachWidget(GTK_WIDGET(l->data), visit);
  g_list_free(children);
}

// What the user can change in a sheet, as it was when the sheet showed.
struct ControlState {
  std::vector<std::pair<GtkRange*, double>> ranges;
  std::vector<std::pair<GtkToggleButton*, bool>> toggles;
  std::vector<std::pair<GtkComboBox*, int>> choices;
};

constexpr const char* kStateKey = "glimvex-sheet-state";

void on_sheet_show(GtkWidget* sheet, gpointer) {
  auto* state = new ControlState;
  eachWidget(sheet, [state](GtkWidget* w) {
    if (GTK_IS_RANGE(w)) state->ranges.emplace_back(GTK_RANGE(w), gtk_range_get_value(GTK_RANGE(w)));
    else if (GTK_IS_TOGGLE_BUTTON(w))
      state->toggles.emplace_back(GTK_TOGGLE_BUTTON(w), gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)));
    else if (GTK_IS_COMBO_BOX(w))
      state->choices.emplace_back(GTK_COMBO_BOX(w), gtk_combo_box_get_active(GTK_COMBO_BOX(w)));
  });
  g_object_set_data_full(G_OBJECT(sheet), kStateKey, state,
                         [](gpointer data) { delete static_cast<ControlState*>(data); });
}

void restoreControls(GtkWindow* sheet) {
  const auto* state = static_cast<const ControlState*>(g_object_get_data(G_OBJECT(sheet), kStateKey));
  if (!state) return;
  for (const auto& [range, value] : state->ranges) gtk_range_set_value(range, value);
  for (const auto& [choice, active] : state->choices) gtk_combo_box_set_active(choice, active);
  // Radio buttons switch each other off: turning the remembered one on is enough.
  for (const auto& [toggle, active] : state->toggles) {
    if (active) gtk_toggle_button_set_active(toggle, TRUE);
    else if (!GTK_IS_RADIO_BUTTON(toggle)) gtk_toggle_button_set_active(toggle, FALSE);
  }
}

std::vector<GtkToggleButton*> cells(GtkWidget* container) {
  std::vector<GtkToggleButton*> out;
  if (!container || !GTK_IS_CONTAINER(container)) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_TOGGLE_BUTTON(l->data)) out.push_back(GTK_TOGGLE_BUTTON(l->data));
  g_list_free(children);
  return out;
}

}  // namespace

bool ensureGtk() {
  // GTK would otherwise switch the whole process to the user's locale, and
  // the log's numbers ("Pixels per Bug : 2.307692") would start printing
  // with a decimal comma. The host decides the process locale, not the sheet.
  static const bool once = [] {
    gtk_disable_setlocale();
    // The swarm's windows are X11 ones: under a Wayland session (Xwayland
    // there) the settings and camera windows join them on the same X server,
    // where the window manager can tie them to the swarm's window, rather
    // than on the compositor, which may offer GTK no seat at all (a headless
    // one) and GTK then fills the log with Gdk-CRITICAL lines about it.
    // Without an X display, Wayland; GDK_BACKEND still wins.
    gdk_set_allowed_backends("x11,wayland");
    return true;
  }();
  (void)once;
  // GDK puts its own X I/O error handler in place when it opens its display;
  // that one can end the process without a word. The program's stays.
  const XIOErrorHandler program = XSetIOErrorHandler(nullptr);
  XSetIOErrorHandler(program);
  const bool ok = gtk_init_check(nullptr, nullptr);
  XSetIOErrorHandler(program);
  return ok;
}

std::unique_ptr<InterfaceFile> InterfaceFile::load(const std::string& path, const Handlers& handlers,
                                                   std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<InterfaceFile> {
    if (error) *error = why;
    return nullptr;
  };
  if (path.empty()) return fail("interface file not found");
  if (!ensureGtk()) return fail("no display to show it on");
  // Through the safe reader, like the settings: nothing but a regular file of
  // sane size is parsed.
  const SmallFile file = readSmallFile(path, kMaxSettingsFileBytes);
  if (!file.ok()) return fail("cannot read " + path + ": " + file.error);
  GtkBuilder* builder = gtk_builder_new();
  GError* err = nullptr;
  if (!gtk_builder_add_from_string(builder, file.data.data(), file.data.size(), &err)) {
    std::string why = err ? err->message : "unreadable interface file";
    if (err) g_error_free(err);
    // A half-parsed file may already have built some windows.
    destroyWindows(builder);
    g_object_unref(builder);
    return fail(why);
  }
  gtk_builder_connect_signals_full(builder, on_connect, const_cast<Handlers*>(&handlers));
  return std::unique_ptr<InterfaceFile>(new InterfaceFile(builder));
}

std::unique_ptr<InterfaceFile> InterfaceFile::loadNamed(const std::string& name, const Handlers& handlers,
                                                        std::string* error) {
  const std::string path = pathForResource(name, "ui");
  if (path.empty()) {
    if (error) *error = name + ".ui not found in " + resourceDirectory();
    return nullptr;
  }
  return load(path, handlers, error);
}

InterfaceFile::~InterfaceFile() {
  destroyWindows(builder_);
  g_object_unref(builder_);
}

GObject* InterfaceFile::object(const std::string& id) const { return gtk_builder_get_object(builder_, id.c_str()); }

GtkWindow* InterfaceFile::window(const std::string& id) const {
  GObject* o = object(id);
  return o && GTK_IS_WINDOW(o) ? GTK_WINDOW(o) : nullptr;
}

GtkWidget* InterfaceFile::widget(const std::string& id) const {
  GObject* o = object(id);
  return o && GTK_IS_WIDGET(o) ? GTK_WIDGET(o) : nullptr;
}

GtkWidget* findWidgetById(GtkWidget* root, const std::string& id) {
  if (!root) return nullptr;
  const gchar* name = GTK_IS_BUILDABLE(root) ? gtk_buildable_get_name(GTK_BUILDABLE(root)) : nullptr;
  if (name && id == name) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = findWidgetById(GTK_WIDGET(l->data), id);
  g_list_free(children);
  return found;
}

void setEndSheetHook(EndSheetHook hook) { endSheetHook() = std::move(hook); }

void endSheet(GtkWindow* sheet) {
  if (!sheet) return;
  if (endSheetHook())
    endSheetHook()(sheet);
  else
    gtk_widget_hide(GTK_WIDGET(sheet));
}

void closeOnOutsideDestroy(GtkWindow* window, std::function<void(GtkWindow*)> closed) {
  if (!window) return;
  g_object_set_data_full(G_OBJECT(window), kClosedKey, new ClosedHandler(std::move(closed)),
                         [](gpointer data) { delete static_cast<ClosedHandler*>(data); });
  g_signal_connect(window, "realize", G_CALLBACK(on_window_realize), nullptr);
  g_signal_connect(window, "map", G_CALLBACK(on_window_map), nullptr);
  g_signal_connect(window, "unmap", G_CALLBACK(on_window_unmap), nullptr);
  g_signal_connect(window, "unrealize", G_CALLBACK(on_window_unrealize), nullptr);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) on_window_realize(GTK_WIDGET(window), nullptr);
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) on_window_map(GTK_WIDGET(window), nullptr);
}

void endSheetOnClose(GtkWindow* sheet) {
  if (!sheet) return;
  g_signal_connect(sheet, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  closeOnOutsideDestroy(sheet, [](GtkWindow* s) { cancelSheet(s); });
  g_signal_connect(sheet, "key-press-event", G_CALLBACK(on_sheet_key_press), nullptr);
  g_signal_connect(sheet, "show", G_CALLBACK(on_sheet_show), nullptr);
  if (GtkWidget* cancel = findSheetWidget(sheet, "cancelButton"); cancel && GTK_IS_BUTTON(cancel))
    g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel_clicked), sheet);
  // Already on screen: what it shows now is what a cancel returns to.
  if (gtk_widget_get_visible(GTK_WIDGET(sheet))) on_sheet_show(GTK_WIDGET(sheet), nullptr);
}

void setTransientForX11Window(GtkWindow* window, unsigned long owner) {
  if (!window || !owner) return;
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  // The owner may be gone by now: an error then is nobody's business.
  gdk_x11_display_error_trap_push(display);
  XSetTransientForHint(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdk), owner);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void cancelSheet(GtkWindow* sheet) {
  if (!sheet) return;
  restoreControls(sheet);
  endSheet(sheet);
}

GtkWidget* findSheetWidget(GtkWindow* sheet, const std::string& id) {
  return sheet ? findWidgetById(GTK_WIDGET(sheet), id) : nullptr;
}

void Slider::setIntValue(int value) {
  if (range_) gtk_range_set_value(range_, value);
}

int Slider::intValue() const { return range_ ? static_cast<int>(std::lround(gtk_range_get_value(range_))) : 0; }

void RadioGroup::selectCellAtRow(int row, int column) {
  if (column != 0) return;
  if (GtkToggleButton* cell = cellAtRow(row)) gtk_toggle_button_set_active(cell, TRUE);
}

int RadioGroup::selectedRow() const {
  if (!container_) return 0;
  const auto all = cells(container_);
  for (size_t i = 0; i < all.size(); ++i)
    if (gtk_toggle_button_get_active(all[i])) return static_cast<int>(i);
  return -1;
}

int RadioGroup::numberOfRows() const { return static_cast<int>(cells(container_).size()); }

GtkToggleButton* RadioGroup::cellAtRow(int row) const {
  const auto all = cells(container_);
  return row >= 0 && row < static_cast<int>(all.size()) ? all[static_cast<size_t>(row)] : nullptr;
}

void RadioGroup::setImageAtRow(int row, GdkPixbuf* picture) {
  GtkToggleButton* cell = cellAtRow(row);
  if (!cell || !picture) return;
  GtkWidget* image = gtk_button_get_image(GTK_BUTTON(cell));
  if (image && GTK_IS_IMAGE(image)) gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture);
}

}  // namespace glimvex
