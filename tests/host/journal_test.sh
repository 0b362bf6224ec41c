#!/bin/bash
# What glimvex says, as the journal receives it: a private systemd-journald in
# a mount namespace of its own (tmpfs over /run/systemd, /run/log and
# /var/log/journal, so the machine's journal, if any, is never touched), and
# glimvex run under systemd-cat, whose standard error is then a journal
# stream as under a desktop session.
#   journal_test.sh GLIMVEX_BINARY
# Exit status 77 (skipped) where no mount namespace or journald can be had.
set -euo pipefail
glimvex=$1
journald=/lib/systemd/systemd-journald
[[ -x $journald ]] || journald=/usr/lib/systemd/systemd-journald
for tool in systemd-cat journalctl unshare; do
  command -v "$tool" >/dev/null || { echo "journal_test: no $tool; skipped"; exit 77; }
done
[[ -x $journald ]] || { echo "journal_test: no systemd-journald; skipped"; exit 77; }

if [[ ${GLIMVEX_JOURNAL_NAMESPACE:-} != 1 ]]; then
  as=(-m)
  [[ $(id -u) == 0 ]] || as=(-r -m)
  if ! unshare "${as[@]}" --propagation private true 2>/dev/null; then
    echo "journal_test: no private mount namespace here; skipped"
    exit 77
  fi
  GLIMVEX_JOURNAL_NAMESPACE=1 exec unshare "${as[@]}" --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/glimvex-journal.XXXXXX)
jpid=
cleanup() {
  [[ -n $jpid ]] && { kill "$jpid" 2>/dev/null || true; wait "$jpid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p /run/systemd /run/log /var/log/journal
for dir in /run/systemd /run/log /var/log/journal; do
  mount -t tmpfs tmpfs "$dir" || { echo "journal_test: cannot mount over $dir; skipped"; exit 77; }
done
mkdir -p /run/systemd/journald.conf.d
cat >/run/systemd/journald.conf.d/test.conf <<'CONF'
[Journal]
Storage=volatile
ReadKMsg=no
ForwardToSyslog=no
ForwardToWall=no
ForwardToConsole=no
RateLimitIntervalSec=0
CONF
"$journald" >"$work/journald.log" 2>&1 &
jpid=$!
for _ in $(seq 100); do
  [[ -S /run/systemd/journal/stdout && -S /run/systemd/journal/socket ]] && break
  sleep 0.05
done
if [[ ! -S /run/systemd/journal/stdout ]]; then
  echo "journal_test: systemd-journald did not start; skipped"
  cat "$work/journald.log"
  exit 77
fi

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/glimvex" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY G_MESSAGES_DEBUG
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Everything ours in the journal, as "PRIORITY|TRANSPORT|MESSAGE" lines.
entries() {
  journalctl --sync 2>/dev/null || sleep 0.5
  journalctl --no-pager -q -t glimvex -o json "$@" |
    python3 -c 'import json,sys
for line in sys.stdin:
    e = json.loads(line)
    print("%s|%s|%s" % (e.get("PRIORITY"), e.get("_TRANSPORT"), e.get("MESSAGE")))'
}

# A fatal error: a camera source that is not there (priority 3).
systemd-cat -t glimvex-stream "$glimvex" --headless --camera "$work/missing.jpg" --frames 2 --size 64x64 \
  --output "$work/out.png" || true
# A warning: a settings file that cannot be read (priority 4), and the
# module's informational lines with --verbose (priority 6).
printf '\xff\xfe not a key file\n[' >"$XDG_CONFIG_HOME/glimvex/org.glimvex.GlimvexSaver.conf"
systemd-cat -t glimvex-stream "$glimvex" --headless --camera test --frames 2 --size 64x64 \
  --output "$work/ok.png" --verbose
# A refused command line (priority 3), without the hint meant for a terminal.
systemd-cat -t glimvex-stream "$glimvex" --no-such-option || true

all=$(entries)
echo "$all"
grep -q "^3|journal|cannot open the camera source $work/missing.jpg: no such file" <<<"$all" ||
  fail "the missing source is not an error entry of its own"
grep -q "^4|journal|Ignoring settings file $XDG_CONFIG_HOME/glimvex/org.glimvex.GlimvexSaver.conf" <<<"$all" ||
  fail "the unreadable settings file is not a warning entry"
grep -q "^6|journal|initing GlimvexView" <<<"$all" || fail "no informational entry for --verbose"
grep -qx "3|journal|unknown option '--no-such-option'" <<<"$all" || fail "the refused option is not an error entry"
grep -q '|stdout|' <<<"$all" && fail "entries came as a plain stream"
# Nothing went the old way, as stream lines of standard error.
stream=$(journalctl --no-pager -q -t glimvex-stream -o cat)
[[ -z $stream ]] || fail "glimvex wrote to standard error under the journal: $stream"

# journalctl -p warning finds the problems and not the informational lines.
problems=$(entries -p warning)
grep -q "^3|.*missing.jpg" <<<"$problems" || fail "-p warning misses the error"
grep -q "^4|.*Ignoring settings file" <<<"$problems" || fail "-p warning misses the warning"
grep -q "^6|" <<<"$problems" && fail "-p warning shows informational lines"

# Without the journal, the same problems are lines on standard error.
rm "$XDG_CONFIG_HOME/glimvex/org.glimvex.GlimvexSaver.conf"
err=$("$glimvex" --headless --camera "$work/missing.jpg" --frames 2 --size 64x64 --output "$work/out.png" 2>&1 >/dev/null || true)
[[ $err == "glimvex: cannot open the camera source $work/missing.jpg: no such file"* ]] ||
  fail "on a terminal the error reads: $err"

[[ $failures == 0 ]] && echo "journal_test: all good"
exit $((failures > 0))
