#!/bin/bash
# Glimvex: set up, build, run, test.
#   ./build.sh run [glimvex options]   install dependencies, build, run Glimvex: in a window
#                                      when there is a display, else one picture rendered headless
#   ./build.sh test                    install dependencies, build, run the whole test suite
#   ./build.sh build                   install dependencies and build only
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
    cd "$build_dir"
    ctest --output-on-failure -j"$jobs" "$@"
    ;;
  bench)
    setup
    for b in "$build_dir"/bench/bench_*; do [[ -x $b ]] && "$b" "$@"; done
    ;;
  *) echo "usage: $0 run|test|build|bench" >&2; exit 2 ;;
esac
