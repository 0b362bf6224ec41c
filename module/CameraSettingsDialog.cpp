/*
 * Builds and runs a GTK dialog whose rows are made from the controls a CameraSettingsModel
 * reports. A change by the user goes from a widget's signal through applyFromWidget to the model,
 * and showModel then copies the model back into the widgets. The DialogState attached to the
 * dialog links both directions, and its `updating` flag stops the second from setting off the
 * first. Handlers are connected before the widgets get their first values, so values from the
 * model must be set through showModel.
 */
#include "module/CameraSettingsDialog.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "platform/gtk/sheet.h"
#include "platform/core/i18n.h"

namespace glimvex {

namespace {

std::string widgetName(uint32_t id) {
  // Id 255 becomes "control-0x000000ff": 18 characters and the terminator, which fit in 24.
  char buf[24];
  g_snprintf(buf, sizeof buf, "control-0x%08x", id);
  return buf;
}

// What the dialog's signal handlers need; freed with the dialog.
struct DialogState {
  // Borrowed: the model must outlive the dialog.
  CameraSettingsModel* model = nullptr;
  // Keyed by control id; the dialog's containers own the widgets.
  std::map<uint32_t, GtkWidget*> widgets;
  bool updating = false;  // widgets being set from the model, not by the user
};

void showModel(DialogState& state) {
  // GTK emits the change signals for values set by code too. Without the flag each value set below
  // would be applied to the model and start another showModel.
  state.updating = true;
  for (auto& [id, widget] : state.widgets) {
    const CameraControl* c = state.model->find(id);
    if (!c) {
      // A control the model no longer finds is greyed out with its last value, and the loop goes
      // on to the others.
      gtk_widget_set_sensitive(widget, FALSE);
      continue;
    }
    // A control of one value cannot be moved (see controlWidget).
    const bool fixed = c->type == ControlType::Integer && c->maximum <= c->minimum;
    gtk_widget_set_sensitive(widget, !c->inactive && !fixed);
    const int32_t v = state.model->value(id);
    if (GTK_IS_RANGE(widget)) {
      gtk_range_set_value(GTK_RANGE(widget), v);
    } else if (GTK_IS_SWITCH(widget)) {
      gtk_switch_set_active(GTK_SWITCH(widget), v != 0);
    } else if (GTK_IS_COMBO_BOX(widget)) {
      // The id is the menu item's index as text, not its row: value 3 selects the entry appended
      // as "3", wherever it stands in the list.
      gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget), std::to_string(v).c_str());
    }
  }
  state.updating = false;
}

// The id controlWidget attached to the widget, so one handler can serve every control of its kind.
uint32_t idOf(GtkWidget* w) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), "glimvex-control-id")); }

void applyFromWidget(GtkWidget* w, DialogState* state, int32_t value) {
  if (state->updating) return;
  state->model->apply(idOf(w), value);
  showModel(*state);  // the camera may have snapped the value or changed others
}

void on_scale_changed(GtkRange* range, gpointer data) {
  // The scale's range may reach one past a driver's INT32_MAX (see controlWidget).
  const double value = std::clamp(std::round(gtk_range_get_value(range)), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
  applyFromWidget(GTK_WIDGET(range), static_cast<DialogState*>(data), static_cast<int32_t>(value));
}

void on_switch_toggled(GObject* sw, GParamSpec*, gpointer data) {
  applyFromWidget(GTK_WIDGET(sw), static_cast<DialogState*>(data), gtk_switch_get_active(GTK_SWITCH(sw)) ? 1 : 0);
}

void on_combo_changed(GtkComboBox* combo, gpointer data) {
  // Null when no entry is active; there is then nothing to apply.
  const gchar* id = gtk_combo_box_get_active_id(combo);
  if (id) applyFromWidget(GTK_WIDGET(combo), static_cast<DialogState*>(data), static_cast<int32_t>(std::atol(id)));
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* state = static_cast<DialogState*>(data);
  // Closing the dialog emits this signal as well and must leave the settings alone.
  if (response != kResponseDefaults) return;
  state->model->resetToDefaults();
  showModel(*state);
}

// Makes and connects the widget for one control but leaves its value unset; the caller enters it
// in the state's map, through which showModel finds it.
GtkWidget* controlWidget(const CameraControl& c, DialogState* state) {
  GtkWidget* w = nullptr;
  switch (c.type) {
    case ControlType::Integer: {
      // A scale needs a range; a control of one value (a driver may report
      // INT32_MAX as both ends) gets one step more, in doubles, and cannot move.
      const double lo = c.minimum, hi = c.maximum > c.minimum ? static_cast<double>(c.maximum) : lo + 1.0;
      // GTK does not accept a step of 0, hence at least 1. A control with 5 as both ends gets a
      // scale from 5 to 6, which showModel greys out.
      w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, lo, hi, std::max(1, c.step));
      gtk_scale_set_digits(GTK_SCALE(w), 0);
      gtk_widget_set_size_request(w, 240, -1);
      g_signal_connect(w, "value-changed", G_CALLBACK(on_scale_changed), state);
      break;
    }
    case ControlType::Boolean:
      w = gtk_switch_new();
      gtk_widget_set_halign(w, GTK_ALIGN_START);
      g_signal_connect(w, "notify::active", G_CALLBACK(on_switch_toggled), state);
      break;
    case ControlType::Menu:
    case ControlType::IntegerMenu:
      w = gtk_combo_box_text_new();
      for (const MenuItem& item : c.menu)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(w), std::to_string(item.index).c_str(), item.label.c_str());
      g_signal_connect(w, "changed", G_CALLBACK(on_combo_changed), state);
      break;
  }
  gtk_widget_set_name(w, widgetName(c.id).c_str());
  // The 32-bit id is stored in the pointer itself, so there is nothing to free.
  g_object_set_data(G_OBJECT(w), "glimvex-control-id", GUINT_TO_POINTER(c.id));
  return w;
}

}  // namespace

GtkWidget* buildCameraSettingsDialog(CameraSettingsModel& model, GtkWindow* parent) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(_("Camera Settings"), parent, GTK_DIALOG_MODAL, _("_Defaults"),
                                                  kResponseDefaults, _("_Close"), GTK_RESPONSE_CLOSE, nullptr);
  auto* state = new DialogState;
  state->model = &model;
  // Ties the state's life to the dialog's: the handlers hold a bare pointer to it, and the caller
  // has nothing to delete.
  g_object_set_data_full(G_OBJECT(dialog), "glimvex-dialog-state", state,
                         [](gpointer p) { delete static_cast<DialogState*>(p); });

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  if (model.controls().empty()) {
    GtkWidget* label = gtk_label_new(_("This camera has no adjustable settings."));
    gtk_widget_set_margin_top(label, 12);
    gtk_widget_set_margin_bottom(label, 12);
    gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 0);
    // Without controls there is nothing to reset, so only Close stays usable.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kResponseDefaults, FALSE);
  } else {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    int row = 0;
    for (const CameraControl& c : model.controls()) {
      GtkWidget* label = gtk_label_new(c.name.c_str());
      gtk_widget_set_halign(label, GTK_ALIGN_END);
      GtkWidget* w = controlWidget(c, state);
      gtk_label_set_mnemonic_widget(GTK_LABEL(label), w);
      gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), w, 1, row, 1, 1);
      state->widgets.emplace(c.id, w);
      ++row;
    }
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // Never scrolls sideways: the width follows the rows. The height grows with them up to 600
    // pixels, and only then does a scroll bar appear.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 600);
    gtk_container_add(GTK_CONTAINER(scroll), grid);
    gtk_box_pack_start(GTK_BOX(content), scroll, TRUE, TRUE, 0);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  // Gives the widgets their first values, so it has to follow the loop that fills the map.
  showModel(*state);
  gtk_widget_show_all(content);
  return dialog;
}

void runCameraSettingsDialog(CameraSettingsModel& model, GtkWindow* parent) {
  if (!ensureGtk()) return;  // GTK without touching the process locale
  GtkWidget* dialog = buildCameraSettingsDialog(model, parent);
  // "Defaults" keeps the dialog open; anything else closes it.
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == kResponseDefaults) {
  }
  // gtk_dialog_run leaves the dialog in existence when it returns; destroying it here also lets
  // its DialogState go.
  gtk_widget_destroy(dialog);
}

}  // namespace glimvex
