#!/usr/bin/env bash
# What containment costs a listed command: the bash tool contained against uncontained.
# usage: bench/agent-sandbox/run.sh [build dir (default ./build)] [runs (default 40)]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build}" && pwd)
cmake --build "$build" --target sandbox_bench >/dev/null
"$build/bench/sandbox_bench" "${2:-40}"
