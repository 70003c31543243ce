#!/usr/bin/env bash
# Configures and builds everything (C++ programs, the page, tests) into build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
jobs=${ZENTIL_JOBS:-$(nproc)}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTIL_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$jobs"
