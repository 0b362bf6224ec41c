#!/bin/bash
# The translations: the template is what xgettext makes of the sources now,
# and every catalogue of po/LINGUAS compiles (msgfmt --check) and has an
# entry for every message of the template; untranslated ones are noted.
#   check_po.sh SOURCE_DIR
set -euo pipefail
src=$1
status=0
"$src/scripts/update-po.sh" --check || status=1
while read -r lang; do
  [[ -z $lang || $lang == \#* ]] && continue
  stats=$(msgfmt --check --statistics --output-file=/dev/null "$src/po/$lang.po" 2>&1) || {
    echo "po/$lang.po does not compile: $stats"
    status=1
    continue
  }
  # New messages wait for their translator without failing anyone's build.
  if grep -qE 'untranslated|fuzzy' <<<"$stats"; then echo "note: po/$lang.po is incomplete: $stats"; fi
  # Every message of the template has its entry (msgmerge adds the new ones).
  missing=$(msgcmp --use-untranslated "$src/po/$lang.po" "$src/po/glimvex.pot" 2>&1) || {
    echo "po/$lang.po lacks messages of the template: $missing"
    status=1
  }
done <"$src/po/LINGUAS"
exit $status
