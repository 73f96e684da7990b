#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised build,
# the ThreadSanitizer tests, then the whole suite and the fuzz targets under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Each sanitizer tree builds at the lowest priority while the tests before it
# run: those tests spend much of their time waiting on their clocks and leave
# processors idle, and the build takes only what they leave.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
san_cc=() ; command -v clang++ >/dev/null && san_cc=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
logs=$(mktemp -d)
# A build still running when the script stops (a test failed) is stopped with it.
trap 'for p in "$logs"/*.pid; do [ -e "$p" ] && kill -- "-$(cat "$p")" 2>/dev/null; done; rm -rf "$logs"' EXIT

# build_behind NAME command...: starts a low-priority build in a process group
# of its own; its output goes to a log that finish_build prints.
build_behind() {
  local name=$1; shift
  setsid nice -n 19 "$@" > "$logs/$name" 2>&1 &
  echo $! > "$logs/$name.pid"
}
finish_build() {
  local status=0
  wait "$(cat "$logs/$1.pid")" || status=$?
  rm "$logs/$1.pid"
  cat "$logs/$1"
  [ "$status" -eq 0 ] || { echo "the $1 build failed" >&2; exit "$status"; }
}

# Each step's heading says when it started, counted from the script's start.
step() { echo "== $1 (at ${SECONDS} s)"; }

step "optimised build"
# The benchmarks, a quarter of this tree's compiling, are built behind its tests.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_BENCHES_IN_ALL=OFF
build_behind benches cmake --build build --target zorv_benches
# The sanitizers' reports need line tables only (-g1), which build faster than full debug information.
build_behind tsan scripts/build.sh build-tsan --target zorv_tsan_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=thread \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
ctest --test-dir build -j"$jobs" --output-on-failure

step "ThreadSanitizer"
finish_build tsan
# -O1, as the sanitizers' own guides advise: a quarter less test time than -O0.
build_behind asan scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" \
  -DZORV_SANITIZE=address "${san_cc[@]}"
# Each case of the writer round trips records its stream again through the
# writer's threads, which is what this step is for; one reading a case is kept
# here, and the other readings, on one thread, run in the other two steps.
one_reading='^Streams/WriterRoundTrip\.(KeyFramesOnly|Backward|SetPosition|RulesAndEvents|TheUnclosedForm)'
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan -E "$one_reading" -j"$jobs" --output-on-failure

step "AddressSanitizer + UndefinedBehaviorSanitizer (and fuzz targets)"
finish_build asan
# The three ten- and twelve-second runs of all 16 channels take ten to fifteen
# times longer here and would set this step's length; they run in the optimised
# step, and the same road (16 channels recorded and read back, three seconds)
# runs here and under ThreadSanitizer as RoadThreads.
long_roads='^(SixteenChannels\.EveryStreamDecodes|CaptureClient\.SixteenChannelsStream|Road\.SixteenChannelsRecordedForTenSeconds)'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" -E "$long_roads" --output-on-failure

step "benchmarks built"
finish_build benches
step "done"
