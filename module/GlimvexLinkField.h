// A clickable text in the configure sheet that opens a web page in the
// user's browser: the home page for tag 0, the product page for any other
// tag. Instances come from the interface file, which gives each its "text"
// and "tag"; the class is a GtkLabel showing the text as a link.
#pragma once

#include <gtk/gtk.h>

#include <string>

G_BEGIN_DECLS

#define GLIMVEX_TYPE_LINK_FIELD (glimvex_link_field_get_type())
G_DECLARE_FINAL_TYPE(GlimvexLinkField, glimvex_link_field, GLIMVEX, LINK_FIELD, GtkLabel)

GtkWidget* glimvex_link_field_new(const char* text, int tag);
int glimvex_link_field_get_tag(GlimvexLinkField* self);
void glimvex_link_field_set_tag(GlimvexLinkField* self, int tag);
// The click: opens the page of the field's tag. The click is not passed on.
void glimvex_link_field_mouse_down(GlimvexLinkField* self);

G_END_DECLS

namespace glimvex {
// Registers the type so that interface files can name it.
void registerLinkField();
// The address a field with `tag` opens, from the module's settings.
std::string linkFieldAddress(int tag);
}  // namespace glimvex
