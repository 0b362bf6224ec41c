#!/bin/bash
# Glimvex: set up, build, run, test.
#   ./build.sh run [glimvex options]   install dependencies, build, run Glimvex: in a window
#                                      when there is a display, else one picture rendered headless
#   ./build.sh test                    install dependencies, build, run the whole test suite
#   ./build.sh build                   install dependencies and build only
#   ./build.sh sanitize                the suite again, built with address and undefined-behaviour
#                                      checks (part of `test`; GLIMVEX_SKIP_SANITIZE=1 skips it there)
#   ./build.sh bench                   build and run the benchmarks
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
build_dir=${GLIMVEX_BUILD_DIR:-build}
jobs=$(nproc)

setup() {
  ./scripts/install-deps.sh
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${GLIMVEX_BUILD_TYPE:-RelWithDebInfo} >/dev/null
  cmake --build "$build_dir" -j"$jobs"
}

# The whole suite built with AddressSanitizer and UBSan. Leak checking is off:
# Mesa, GLib and GTK keep process-lifetime allocations that it would report.
sanitize() {
  local dir=${build_dir}-sanitize
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMVEX_SANITIZE=ON -DGLIMVEX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j"$jobs" "$@")
}

cmd=${1:-run}
shift || true
case $cmd in
  build) setup ;;
  run)
    setup
    if (($# == 0)); then
      exec "$build_dir/host/glimvex" --auto --output "$build_dir/glimvex.png"
    fi
    exec "$build_dir/host/glimvex" "$@"
    ;;
  test)
    setup
    (cd "$build_dir" && ctest --output-on-failure -j"$jobs" "$@")
    if [[ ${GLIMVEX_SKIP_SANITIZE:-0} != 1 ]]; then sanitize "$@"; fi
    ;;
  sanitize)
    ./scripts/install-deps.sh
    sanitize "$@"
    ;;
  bench)
    setup
    for b in "$build_dir"/bench/bench_*; do [[ -x $b ]] && "$b" "$@"; done
    ;;
  *) echo "usage: $0 run|test|build|sanitize|bench" >&2; exit 2 ;;
esac
