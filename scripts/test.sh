#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the optimised build,
# the ThreadSanitizer tests, then the whole suite and the fuzz targets under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
san_cc=() ; command -v clang++ >/dev/null && san_cc=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

echo "== optimised build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build -j"$jobs" --output-on-failure

echo "== ThreadSanitizer"
# The sanitizers' reports need line tables only (-g1), which build faster than full debug information.
scripts/build.sh build-tsan --target zorv_tsan_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=thread \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan -j"$jobs" --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (and fuzz targets)"
# -O1, as the sanitizers' own guides advise: a quarter less test time than -O0.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" \
  -DZORV_SANITIZE=address "${san_cc[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure
