#!/bin/bash
# Glimvex: set up, build, run, test.
#   ./build.sh run [glimvex options]   install dependencies, build, run Glimvex: in a window
#                                      when there is a display, else one picture rendered headless
#   ./build.sh test                    install dependencies, build, run the whole test suite
#   ./build.sh build                   install dependencies and build only
#   ./build.sh sanitize                the suite again, built with address and undefined-behaviour
#                                      checks (part of `test`; GLIMVEX_SKIP_SANITIZE=1 skips it there)
#   ./build.sh tsan                    the tests of the program's threads built with ThreadSanitizer
#                                      (part of `test`; GLIMVEX_SKIP_TSAN=1 skips it there)
#   ./build.sh bench                   build and run the benchmarks
#   ./build.sh fuzz [seconds]          build the fuzz targets with clang and fuzz each for
#                                      `seconds` (default 60); finds go to build-fuzz/artifacts
#                                      (`test` replays their seed corpora; GLIMVEX_SKIP_FUZZ=1 skips it)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
build_dir=${GLIMVEX_BUILD_DIR:-build}
fuzz_dir=${build_dir}-fuzz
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

# The tests of the program's own threads (the swarm stepper, the run loop,
# the camera opening and its share, the stop signals, the recorder, and the
# program's runs that use them all) built with ThreadSanitizer, with the
# compiler of the other builds. tests/tsan.supp names what the system's
# libraries, built without it, report inside themselves; anything in our
# code fails the run. Address randomisation is off for the run where the
# system lets us turn it off: the runtime of Debian 12 cannot map its shadow
# under a kernel that randomises with more bits than it knows (mmap_rnd_bits 32).
tsan_tests='^(SwarmStepper|OrderedSteps|Worlds/OrderedStepsTest|SoftwareTier|SoftwareDispatch|RunLoop|VirtualRunLoop|DrivenGLibLoop|GLibRunLoop|StopSignals|HostOutputFile|HostRecorder|HostHeadless|HostReaders|CameraShare|CameraElection|SharedFrames|SharedCamera|FrameSourceTest|FakeCameraTest|ModuleOverFakeCamera|SessionCameraTest|ProgramOverFakeCamera|Handovers)[.]|^OffscreenTest[.]SteppedOnItsOwnThread|^HostX11[.]EveryFrontEndStops'
tsan() {
  local dir=${build_dir}-tsan supp=$PWD/tests/tsan.supp norandom=()
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMVEX_TSAN=ON -DGLIMVEX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
  (cd "$dir" && TSAN_OPTIONS="suppressions=$supp atexit_sleep_ms=0 second_deadlock_stack=1" \
    "${norandom[@]}" ctest --output-on-failure -j"$jobs" -R "$tsan_tests" "$@")
}

# The libFuzzer targets (tests/fuzz), built with clang in a folder of their
# own; only the libraries they use are built.
fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMVEX_FUZZ=ON \
    -DGLIMVEX_BUILD_TESTS=OFF -DGLIMVEX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$fuzz_dir" -j"$jobs" --target glimvex_fuzzers
}

# Every target once over its seed corpus: seconds, for CI.
fuzz_replay() {
  fuzz_build
  (cd "$fuzz_dir" && ctest --output-on-failure -L fuzz -j"$jobs")
}

# Each target for a while. New inputs collect in build-fuzz/corpus/<name>
# beside the seeds, anything that fails in build-fuzz/artifacts/<name>/.
fuzz() {
  local seconds=${1:-60} dir=$fuzz_dir status=0
  fuzz_build
  for t in "$dir"/tests/fuzz/fuzz_*; do
    [[ -x $t ]] || continue
    local name=${t##*/fuzz_}
    mkdir -p "$dir/corpus/$name" "$dir/artifacts/$name"
    echo "fuzz: $name for ${seconds}s" >&2
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=2 \
      -artifact_prefix="$dir/artifacts/$name/" "$dir/corpus/$name" "tests/fuzz/corpus/$name" || status=1
  done
  return $status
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
    if [[ ${GLIMVEX_SKIP_FUZZ:-0} != 1 ]]; then fuzz_replay; fi
    if [[ ${GLIMVEX_SKIP_SANITIZE:-0} != 1 ]]; then sanitize "$@"; fi
    if [[ ${GLIMVEX_SKIP_TSAN:-0} != 1 ]]; then tsan; fi
    ;;
  sanitize)
    ./scripts/install-deps.sh
    sanitize "$@"
    ;;
  tsan)
    ./scripts/install-deps.sh
    tsan "$@"
    ;;
  bench)
    setup
    for b in "$build_dir"/bench/bench_*; do [[ -x $b ]] && "$b" "$@"; done
    ;;
  fuzz)
    ./scripts/install-deps.sh
    fuzz "$@"
    ;;
  *) echo "usage: $0 run|test|build|sanitize|tsan|bench|fuzz" >&2; exit 2 ;;
esac
