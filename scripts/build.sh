#!/usr/bin/env bash
# usage: build.sh DIR [--target NAME] [cmake options...]   configures and builds
# one build tree, printing only warnings and errors. A new tree is generated for
# Ninja when it is installed; an existing tree keeps the generator it has.
set -euo pipefail
dir=$1; shift
target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "$2"); shift 2
fi
generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$(dirname "$0")/.." -B "$dir" "${generator[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${target[@]}" 2>&1 | sed -E '/^\[ *[0-9]+%\]/d; /^\[[0-9]+\/[0-9]+\] /d'
