#!/usr/bin/env bash
# usage: build.sh DIR [cmake options...]   configures and builds one build tree,
# printing only warnings and errors.
set -euo pipefail
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" -- --no-print-directory 2>&1 | sed -E '/^\[ *[0-9]+%\]/d'
