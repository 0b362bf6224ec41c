#!/bin/bash
# Every environment variable the program's own code reads has its entry in
# the man page's ENVIRONMENT section.
#   check_man_environment.sh SOURCE_DIR
set -euo pipefail
src=$1
section=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$src/host/glimvex.6")
[[ -n $section ]] || { echo "the man page has no ENVIRONMENT section"; exit 1; }
read_here=$(grep -rhoE '(g_)?getenv\("[A-Z_]+"\)' "$src"/{host,camera,module,platform,render,simulation} |
  sed -E 's/.*"([A-Z_]+)".*/\1/' | sort -u)
[[ -n $read_here ]] || { echo "no getenv found: the sources moved?"; exit 1; }
missing=0
for name in $read_here; do
  grep -qE "^\.(B|BR|BI) .*\b$name\b" <<<"$section" || { echo "ENVIRONMENT lacks $name"; missing=1; }
done
exit $missing
