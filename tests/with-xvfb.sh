#!/bin/bash
# Run a command under its own private Xvfb. -displayfd lets the server pick a
# free display number itself (it takes the first whose lock file it can create
# exclusively), so any number of these running at once never race for one.
# Listing a GoogleTest binary's tests needs no server: that runs directly.
set -euo pipefail
for arg in "$@"; do
  if [[ $arg == --gtest_list_tests ]]; then exec "$@"; fi
done
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (package xvfb)" >&2; exit 1; }
tmp=$(mktemp -d /tmp/glimvex-xvfb.XXXXXX)
mkfifo "$tmp/displayfd"
xpid=
cpid=
cleanup() {
  for pid in $cpid $xpid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/displayfd" 2>"$tmp/log" &
xpid=$!
# The server writes its display number once it accepts connections; EOF
# without a number means it died.
if ! read -r -t 30 num <"$tmp/displayfd" || [[ ! $num =~ ^[0-9]+$ ]]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$tmp/log" >&2 || true
  exit 1
fi
export DISPLAY=":$num"
unset WAYLAND_DISPLAY
# In the background, so that a TERM for this script (a test runner's timeout)
# is acted on at once and takes the command and the server down with it.
"$@" <&0 &
cpid=$!
status=0
wait "$cpid" || status=$?
cpid=
exit "$status"
