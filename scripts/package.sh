#!/usr/bin/env bash
# Packages the app.
#   scripts/package.sh deb [BUILD_DIR]        a Debian package (zentil_<version>_<arch>.deb) from a
#                                            Release build in BUILD_DIR (default build-release)
#   scripts/package.sh release VERSION KEY   see below
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZENTIL_JOBS:-$(nproc)}
app_targets=(zentil agentry-cli zentil_resources zentil_icons update_keys)

# Configures and builds the shipped programs only; extra arguments go to the configure step.
build_release() {
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${app_targets[@]}"
}

case "${1:-}" in
  deb)
    dir=${2:-$here/build-release}
    build_release "$dir"
    (cd "$dir" && cpack -G DEB >/dev/null)
    deb=$(ls -t "$dir"/zentil_*.deb | head -1)
    echo "$deb ($(du -k "$deb" | cut -f1) KiB)"
    dpkg-deb -f "$deb" Depends
    ;;
  *)
    echo "usage: $0 deb [BUILD_DIR] | release VERSION KEY" >&2
    exit 2
    ;;
esac
