#!/bin/bash
# The translation template po/glimvex.pot, made from the sources with
# xgettext, and each po/LANG.po brought up to date with it (msgmerge):
#   scripts/update-po.sh            write the template, merge every .po
#   scripts/update-po.sh --check    fail when the template is out of date
# (cmake --build build --target glimvex_pot runs the first form.)
# Marked are _("...") and N_("...") in the C++ sources and the strings of
# the .ui files marked translatable="yes". The module's fixed log lines are
# never marked.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[[ ${1:-} == --check ]] && check=1
mapfile -t sources < <(find host platform module camera render simulation -name '*.cpp' -o -name '*.h' | LC_ALL=C sort)
mapfile -t interfaces < <(find resources -name '*.ui' | LC_ALL=C sort)
made=$(mktemp)
trap 'rm -f "$made"' EXIT
# One run: xgettext reads each file in the language its name says (C++, C,
# GtkBuilder). It says that its GtkBuilder rules are a fallback copy: true,
# and no news.
xgettext --from-code=UTF-8 --keyword=_ --keyword=N_ --add-comments=TRANSLATORS: --package-name=glimvex \
  --msgid-bugs-address=developers@glimvex.org --add-location=file --sort-by-file --output="$made" \
  "${sources[@]}" "${interfaces[@]}" 2> >(grep -v -e 'fallback ITS rule file' -e 'may not be in sync' >&2)
# The creation date is the one line that changes without a change of text.
same() { diff -q <(grep -v '^"POT-Creation-Date:' "$1") <(grep -v '^"POT-Creation-Date:' "$2") >/dev/null; }
if ((check)); then
  if [[ ! -f po/glimvex.pot ]] || ! same "$made" po/glimvex.pot; then
    echo "po/glimvex.pot is out of date: run scripts/update-po.sh" >&2
    diff <(grep -v '^"POT-Creation-Date:' po/glimvex.pot 2>/dev/null || true) \
      <(grep -v '^"POT-Creation-Date:' "$made") | head -40 >&2 || true
    exit 1
  fi
  exit 0
fi
if [[ -f po/glimvex.pot ]] && same "$made" po/glimvex.pot; then
  echo "po/glimvex.pot is up to date"
else
  cp "$made" po/glimvex.pot
  echo "wrote po/glimvex.pot"
fi
while read -r lang; do
  [[ -z $lang || $lang == \#* ]] && continue
  msgmerge --quiet --update --backup=none --no-fuzzy-matching --add-location=file --sort-by-file \
    "po/$lang.po" po/glimvex.pot
  echo "merged po/$lang.po"
done <po/LINGUAS
