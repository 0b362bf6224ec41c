// The program's own words in the user's language, through gettext (text
// domain "glimvex"). The module's fixed log lines stay in English and are
// never marked.
//   _("text")   the translation of text, now
//   N_("text")  marks text for the template where it is stored (a table) and
//               translated later with _()
#pragma once

#include <libintl.h>

#include <string>

#define _(text) ::gettext(text)
#define N_(text) text

namespace glimvex {

inline constexpr const char* kTextDomain = "glimvex";

// Once, at the program's start: messages (and the character set of the
// terminal) follow the user's locale, LANGUAGE included; numbers, dates and
// the rest stay as C writes them, so the log and the files read the same in
// every language. The catalogues come from the build tree when the program
// runs from it, else from share/locale beside the program, else from the
// installed locale folder.
void setUpTranslations();

// The folder setUpTranslations() binds the domain to.
std::string translationsDirectory();

// printf for translated formats, whose arguments translators may reorder
// ("%2$s ... %1$s").
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace glimvex
