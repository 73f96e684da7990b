#!/usr/bin/env bash
# Installs what is missing, builds the demo and the libraries it uses, and runs
# the demo of the main road.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: checking the Debian packages the build needs (a first run installs about 330 MB)"
scripts/install-deps.sh
echo "demo: building the demo and its libraries in build/ (about 20 s on 4 cores the first time)"
scripts/build.sh build --target zorv-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "demo: running build/tools/demo/zorv-demo"
build/tools/demo/zorv-demo
