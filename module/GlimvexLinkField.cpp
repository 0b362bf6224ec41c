/*
 * Implements a GObject type derived from GtkLabel that shows its text as a link and opens a web
 * page when clicked. Setting either property, `text` or `tag`, rebuilds the label's markup through
 * refreshMarkup. A click arrives as the label's "activate-link" signal and goes through
 * glimvex_link_field_mouse_down, which looks the address up again from the tag instead of using
 * the one in the markup. The type has to be registered before an interface file that names it is
 * loaded.
 */
#include "module/GlimvexLinkField.h"

#include <climits>

#include "module/identity.h"
#include "platform/core/defaults.h"
#include "platform/core/workspace.h"

struct _GlimvexLinkField {
  // GObject needs the parent instance first, so that a pointer to the field is also a valid
  // GtkLabel pointer.
  GtkLabel parent_instance;
  int tag;
  // Owned by the field: replaced by the "text" property and freed in finalize.
  char* text;
};

static void glimvex_link_field_class_init(GlimvexLinkFieldClass* klass);
static void glimvex_link_field_init(GlimvexLinkField* self);

// The type, registered by hand rather than with G_DEFINE_TYPE, whose
// file-wide parent-class pointer and private offset the field does not need.
GType glimvex_link_field_get_type() {
  static gsize type = 0;
  // Registers once even if several threads ask at the same time; the others wait until
  // g_once_init_leave stores the non-zero type.
  if (g_once_init_enter(&type)) {
    const GType registered = g_type_register_static_simple(
        GTK_TYPE_LABEL, g_intern_static_string("GlimvexLinkField"), sizeof(GlimvexLinkFieldClass),
        [](gpointer klass, gpointer) { glimvex_link_field_class_init(static_cast<GlimvexLinkFieldClass*>(klass)); },
        sizeof(GlimvexLinkField),
        [](GTypeInstance* self, gpointer) { glimvex_link_field_init(reinterpret_cast<GlimvexLinkField*>(self)); },
        G_TYPE_FLAG_FINAL);
    g_once_init_leave(&type, registered);
  }
  return type;
}

namespace {

// GObject property ids start at 1, so PROP_0 only takes up the zero.
enum { PROP_0, PROP_TAG, PROP_TEXT, N_PROPS };

// The link's target is shown as the tooltip, so a user sees where a click goes.
void refreshMarkup(GlimvexLinkField* self) {
  const std::string address = glimvex::linkFieldAddress(self->tag);
  // Escapes both the address and the text: "A & B" is shown as written instead of breaking the
  // markup. A null text gives an empty link.
  gchar* markup = g_markup_printf_escaped("<a href=\"%s\">%s</a>", address.c_str(), self->text ? self->text : "");
  gtk_label_set_markup(GTK_LABEL(self), markup);
  g_free(markup);
}

gboolean on_activate_link(GtkLabel* label, const gchar*, gpointer) {
  glimvex_link_field_mouse_down(GLIMVEX_LINK_FIELD(label));
  return TRUE;  // handled here: the label must not open the href itself
}

void glimvex_link_field_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GlimvexLinkField* self = GLIMVEX_LINK_FIELD(object);
  switch (id) {
    case PROP_TAG:
      glimvex_link_field_set_tag(self, g_value_get_int(value));
      break;
    case PROP_TEXT:
      g_free(self->text);
      // The field keeps a copy of its own; the GValue belongs to the caller.
      self->text = g_value_dup_string(value);
      refreshMarkup(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void glimvex_link_field_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GlimvexLinkField* self = GLIMVEX_LINK_FIELD(object);
  switch (id) {
    case PROP_TAG:
      g_value_set_int(value, self->tag);
      break;
    case PROP_TEXT:
      g_value_set_string(value, self->text);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void glimvex_link_field_finalize(GObject* object) {
  g_free(GLIMVEX_LINK_FIELD(object)->text);
  // Chains up so that the label frees its own data. The parent class is looked up here because no
  // file-wide pointer to it is kept; it exists as long as this derived class does.
  G_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_LABEL))->finalize(object);
}

}  // namespace

static void glimvex_link_field_class_init(GlimvexLinkFieldClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  // The accessors must be in place before the properties are installed: GObject checks for them
  // then.
  object_class->set_property = glimvex_link_field_set_property;
  object_class->get_property = glimvex_link_field_get_property;
  object_class->finalize = glimvex_link_field_finalize;
  g_object_class_install_property(
      object_class, PROP_TAG,
      g_param_spec_int("tag", "Tag", "0 opens the home page, any other value the product page", INT_MIN, INT_MAX, 0,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, PROP_TEXT,
      g_param_spec_string("text", "Text", "The text shown as the link", "",
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void glimvex_link_field_init(GlimvexLinkField* self) {
  self->tag = 0;
  // An allocated empty string, so that later code can free or replace it like any other text.
  self->text = g_strdup("");
  gtk_label_set_track_visited_links(GTK_LABEL(self), FALSE);
  g_signal_connect(self, "activate-link", G_CALLBACK(on_activate_link), nullptr);
}

GtkWidget* glimvex_link_field_new(const char* text, int tag) {
  // Both properties go through the setter, so the markup is complete on return. The new widget has
  // a floating reference, which the container it is added to takes over.
  return GTK_WIDGET(g_object_new(GLIMVEX_TYPE_LINK_FIELD, "text", text, "tag", tag, nullptr));
}

int glimvex_link_field_get_tag(GlimvexLinkField* self) { return self->tag; }

void glimvex_link_field_set_tag(GlimvexLinkField* self, int tag) {
  self->tag = tag;
  refreshMarkup(self);
}

void glimvex_link_field_mouse_down(GlimvexLinkField* self) {
  const int tag = glimvex_link_field_get_tag(self);
  // Whether the page opened is not reported: there is nobody to tell.
  (void)glimvex::openURL(glimvex::linkFieldAddress(tag));
}

namespace glimvex {

// An interface file names the type as a string, which GTK can resolve only once the type is
// registered.
void registerLinkField() { g_type_ensure(GLIMVEX_TYPE_LINK_FIELD); }

std::string linkFieldAddress(int tag) {
  auto defaults = SettingsStore::defaultsForModuleWithName(kModuleIdentifier);
  // Any tag but 0 counts, negative ones too: -1 gives the product page.
  return tag != 0 ? defaults->stringForKey(kProductPageKey, kDefaultProductPage)
                  : defaults->stringForKey(kHomePageKey, kDefaultHomePage);
}

}  // namespace glimvex
