#!/usr/bin/env bash
# Builds and runs the native command benchmark: ./bench/commands/run.sh [body MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
cmake --build "$build" --target commands_bench -j "${ZENTIL_JOBS:-2}" >/dev/null
"$build/bench/commands_bench" "$@"
