#!/usr/bin/env bash
# Installs what is missing, builds the demo and the libraries it uses, and runs
# the demo of the main road.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: checking the Debian packages the build needs (a first run installs about 330 MB)"
scripts/install-deps.sh
echo "demo: building the demo and its libraries in build/ (about 20 s on 4 cores the first time)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target zorv-demo -- --no-print-directory 2>&1 |
  sed -E '/^\[ *[0-9]+%\]/d'
echo "demo: running build/tools/demo/zorv-demo"
build/tools/demo/zorv-demo
