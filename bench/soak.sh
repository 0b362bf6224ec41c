#!/bin/bash
# Soak: run glimvex for a while and watch what it holds.
#
#   bench/soak.sh [options]
#     --mode window|headless|both   what to run (default both; window runs under a private Xvfb)
#     --minutes M                   how long each run lasts (default 5; decimals work)
#     --level L                     --detail level 0..4 (default 2)
#     --camera SOURCE               the source (default: a looping 10 s WebM made here)
#     --size WxH                    picture size (default 1280x720)
#     --every S                     seconds between two samples (default 10)
#     --binary PATH                 the glimvex to run (default build/host/glimvex)
#     --max-slope MB                exit 1 when RSS grows faster than MB per minute over
#                                   the second half of a run
#     -- ARGS...                    more options for glimvex (or extra environment through env)
#
# Every sample prints the elapsed time, the resident memory (RSS, MB), the
# open descriptors and the threads. Each run ends with a summary: RSS at one
# minute and at the end, the peak, and the least-squares slope of RSS over the
# second half of the run in MB per minute (flat is what we want: well under
# 1 MB/min). The figures depend on the machine: compare runs made on it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mode=both minutes=5 level=2 camera="" size=1280x720 every=10 maxslope=""
binary="$here/../build/host/glimvex"
extra=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --mode) mode=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    --camera) camera=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --max-slope) maxslope=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
case $mode in window|headless|both) ;; *) echo "soak: --mode is window, headless or both" >&2; exit 2 ;; esac
[[ -x $binary ]] || { echo "soak: no program at $binary (build first: ./build.sh build)" >&2; exit 2; }

work=$(mktemp -d /tmp/glimvex-soak.XXXXXX)
xpid="" gpid=""
cleanup() {
  [[ -n $gpid ]] && kill "$gpid" 2>/dev/null && wait "$gpid" 2>/dev/null
  [[ -n $xpid ]] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"  # never the user's own settings

if [[ -z $camera ]]; then
  # A looping video, as a user who points the saver at a clip has it.
  camera="$work/loop.webm"
  echo "soak: making a 10 s looping video for the camera ..." >&2
  "$binary" --headless --camera test --size 320x240 --frames 400 --seed 1 --record "$camera" 2>/dev/null ||
    { echo "soak: could not make the video" >&2; exit 1; }
fi

start_xvfb() {
  command -v Xvfb >/dev/null || { echo "soak: Xvfb is not installed (package xvfb)" >&2; exit 1; }
  local fifo="$work/xvfb.fd" num
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
  xpid=$!
  read -r -t 30 num <"$fifo" || { echo "soak: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$num"
  unset WAYLAND_DISPLAY
}

# One run: samples every $every seconds for $minutes minutes, then the summary.
# Prints "slope" as the last word on the summary line for the caller.
soak() {
  local name=$1; shift
  local log="$work/$name.samples"
  : >"$log"
  "$binary" "$@" "${extra[@]}" >"$work/$name.out" 2>"$work/$name.err" &
  gpid=$!
  local t0 end now
  t0=$(date +%s.%N)
  end=$(awk -v t="$t0" -v m="$minutes" 'BEGIN{printf "%.3f", t + m * 60}')
  printf '%s: %s\n' "$name" "$*" >&2
  printf '%8s %9s %5s %8s\n' seconds RSS_MB fds threads
  while :; do
    now=$(date +%s.%N)
    kill -0 "$gpid" 2>/dev/null || { echo "soak: glimvex ended early:" >&2; tail -5 "$work/$name.err" >&2; gpid=""; return 1; }
    local rss threads fds elapsed
    rss=$(awk '/^VmRSS:/{print $2}' "/proc/$gpid/status" 2>/dev/null || echo 0)
    threads=$(awk '/^Threads:/{print $2}' "/proc/$gpid/status" 2>/dev/null || echo 0)
    fds=$(find "/proc/$gpid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    elapsed=$(awk -v a="$now" -v b="$t0" 'BEGIN{printf "%.1f", a - b}')
    printf '%8s %9.1f %5d %8d\n' "$elapsed" "$(awk -v k="$rss" 'BEGIN{print k / 1024}')" "$fds" "$threads"
    echo "$elapsed $rss $fds $threads" >>"$log"
    awk -v a="$now" -v b="$end" 'BEGIN{exit !(a >= b)}' && break
    sleep "$every"
  done
  kill -TERM "$gpid" 2>/dev/null || true
  wait "$gpid" 2>/dev/null || true
  gpid=""
  awk -v name="$name" -v minutes="$minutes" '
    { t[NR] = $1; r[NR] = $2 / 1024; f[NR] = $3; th[NR] = $4; if (r[NR] > peak) peak = r[NR] }
    END {
      n = NR; at1 = r[1]
      for (i = 1; i <= n; i++) if (t[i] <= 60) at1 = r[i]
      half = t[n] / 2; sx = sy = sxx = sxy = k = 0
      for (i = 1; i <= n; i++) if (t[i] >= half) { x = t[i] / 60; sx += x; sy += r[i]; sxx += x * x; sxy += x * r[i]; k++ }
      slope = (k > 1 && k * sxx - sx * sx > 0) ? (k * sxy - sx * sy) / (k * sxx - sx * sx) : 0
      printf "%s: RSS %.1f MB at 1 min, %.1f MB at the end, peak %.1f MB; fds %d -> %d; threads %d -> %d; " \
             "second-half slope %+.2f MB/min %.2f\n", name, at1, r[n], peak, f[1], f[n], th[1], th[n], slope, slope
    }' "$log" | tee -a "$work/summary" | sed 's/ [-+0-9.]*$//'
}

status=0
check() {
  [[ -z $maxslope ]] && return 0
  local slope
  slope=$(tail -1 "$work/summary" | awk '{print $NF}')
  if awk -v s="$slope" -v m="$maxslope" 'BEGIN{exit !(s > m)}'; then
    echo "soak: $1 grows $slope MB/min, more than $maxslope" >&2
    status=1
  fi
}

if [[ $mode == window || $mode == both ]]; then
  start_xvfb
  soak window --camera "$camera" --detail "$level" --size "$size" || status=1
  check window
  kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null || true; xpid=""
fi
if [[ $mode == headless || $mode == both ]]; then
  # Far more frames than the time allows: the run is stopped when time is up,
  # so its picture (a file of its own, never a system node) is not written.
  soak headless --headless --camera "$camera" --detail "$level" --size "$size" --frames 10000000 \
    --output "$work/headless.png" || status=1
  check headless
fi
exit $status
