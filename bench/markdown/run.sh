#!/usr/bin/env bash
# Builds and runs the Markdown throughput benchmark: ./bench/markdown/run.sh [MB] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
cmake --build "$build" --target markdown_bench -j "${ZENTIL_JOBS:-2}" >/dev/null
"$build/bench/markdown_bench" "$@"
