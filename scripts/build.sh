#!/usr/bin/env bash
# Configures and builds everything (C++ programs, the page, tests) into build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
jobs=${ZENTIL_JOBS:-$("$here/scripts/cores.sh")}
# Line tables only (-g1): backtraces keep their functions and lines, and a build from scratch
# takes about a third less time than with full debug information. Pass the flags again with -g
# for a debugger's view of locals.
flags="-O2 -g1 -DNDEBUG"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTIL_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
