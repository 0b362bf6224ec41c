#!/bin/bash
# A Wayland session with Xwayland, as GNOME's or KDE's: both WAYLAND_DISPLAY
# and DISPLAY are set. The swarm's windows are X11 ones, and the settings
# window must join them on the X server (run under tests/with-xvfb.sh, which
# stands in for Xwayland), not open on the compositor, a private headless
# weston here, which offers no seat and would have GTK log Gdk-CRITICAL lines.
#   wayland_session_test.sh GLIMVEX_BINARY
# Exit status 77 (skipped) without weston.
set -euo pipefail
glimvex=$1
command -v weston >/dev/null || { echo "wayland_session_test: no weston; skipped"; exit 77; }
[[ -n ${DISPLAY:-} ]] || { echo "wayland_session_test: run me under tests/with-xvfb.sh"; exit 1; }
work=$(mktemp -d /tmp/glimvex-wayland.XXXXXX)
wpid=
gpid=
cleanup() {
  for pid in $gpid $wpid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/run HOME=$work XDG_CONFIG_HOME=$work/config
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=glimvex-test --idle-time=0 >"$work/weston.log" 2>&1 &
wpid=$!
for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/glimvex-test ]] && break; sleep 0.05; done
[[ -S $XDG_RUNTIME_DIR/glimvex-test ]] || { echo "wayland_session_test: weston did not start; skipped"; cat "$work/weston.log"; exit 77; }
export WAYLAND_DISPLAY=glimvex-test
unset GDK_BACKEND

"$glimvex" --configure >"$work/out" 2>"$work/err" &
gpid=$!
shown=
for _ in $(seq 200); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Glimvex Settings"'; then shown=1; break; fi
  kill -0 "$gpid" 2>/dev/null || break
  sleep 0.05
done
sleep 0.5  # what GTK logs once the window is up
kill "$gpid" 2>/dev/null || true
wait "$gpid" 2>/dev/null || true
gpid=
status=0
[[ -n $shown ]] || { echo "FAIL: the settings window did not open on the X server"; status=1; }
if grep -q 'CRITICAL' "$work/err"; then
  echo "FAIL: GTK logged criticals:"; cat "$work/err"; status=1
fi
[[ $status == 0 ]] && echo "wayland_session_test: the settings window is on the X server, and nothing critical was logged"
exit $status
