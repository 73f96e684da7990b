#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo of the main road.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build/tools/demo/zorv-demo
