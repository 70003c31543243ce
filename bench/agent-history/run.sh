#!/usr/bin/env bash
# Per-step cost of a 200-step run on the server's storage: ./bench/agent-history/run.sh [steps]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
cmake --build "$build" --target history_bench -j "${ZENTIL_JOBS:-2}" >/dev/null
"$build/bench/history_bench" "$@"
