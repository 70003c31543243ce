#!/usr/bin/env bash
# Packages the app.
#   scripts/package.sh deb [BUILD_DIR]        a Debian package (zentil_<version>_<arch>.deb) from a
#                                            Release build in BUILD_DIR (default build-release)
#   scripts/package.sh release VERSION KEY   the updater's signed package and its manifest:
#       builds VERSION (Release, in ZENTIL_RELEASE_BUILD_DIR, default build-release), then packs it
#       as `pack` does. The build folder keeps its configuration: configure it once with
#       -DZENTIL_UPDATER_PUBKEY=… and -DZENTIL_UPDATER_ENDPOINTS=… for the real feed. The service
#       keys ZENTIL_SPEECH_API_KEY and ZENTIL_SEARCH_API_KEY, when set in the environment, become
#       the build's values (deb and release alike); unset, the folder keeps the ones it has.
#   scripts/package.sh pack BUILD_DIR KEY    the same package of a tree already built, at the
#       version it was built as: packs the installed app folder as
#       zentil-VERSION-linux-<arch>.tar.gz, signs it with the minisign secret key KEY (the build's
#       update_keys, or minisign when KEY needs a password) and writes latest.json, all into
#       release/VERSION/ (or ZENTIL_RELEASE_OUT/VERSION/). The manifest names the package at
#       ZENTIL_RELEASE_URL (the folder it will be published in, default
#       https://zentil.ai/releases/VERSION) and carries the notes of ZENTIL_RELEASE_NOTES.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZENTIL_JOBS:-$("$here/scripts/cores.sh")}
app_targets=(zentil agentry-cli zentil_resources zentil_icons update_keys)

# Configures and builds the shipped programs only; extra arguments go to the configure step.
# Installing (cpack, cmake --install) then needs no other target: no tests or benchmarks are built.
build_release() {
  local dir=$1
  shift
  local keys=()
  for name in ZENTIL_SPEECH_API_KEY ZENTIL_SEARCH_API_KEY; do
    [ -n "${!name:-}" ] && keys+=("-D$name=${!name}")
  done
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE="${ZENTIL_RELEASE_BUILD_TYPE:-Release}" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${keys[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${app_targets[@]}"
}

# Packs the built tree in $1 as the updater's package, signed with the secret key $2.
pack() {
  local dir=$1 key version out appdir arch package base
  key=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  version=$(sed -n 's/^ZENTIL_VERSION:STRING=//p' "$dir/CMakeCache.txt")
  out=${ZENTIL_RELEASE_OUT:-$here/release}/$version
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  cmake --install "$dir" --prefix "$stage" --strip >/dev/null
  appdir=$(sed -n 's/^ZENTIL_INSTALL_APPDIR:STRING=//p' "$dir/CMakeCache.txt")
  appdir=$stage/${appdir:-lib/zentil}
  # The package is the app's folder itself: zentil at its top, as the updater requires.
  mkdir -p "$out"
  # the updater's platform names: linux-x86_64, linux-aarch64, linux-i686, linux-armv7
  arch=$(uname -m)
  [ "$arch" = armv7l ] && arch=armv7
  package=zentil-$version-linux-$arch.tar.gz
  rm -f "$out/$package" "$out/$package.sig"
  (cd "$appdir" && tar --owner=0 --group=0 --sort=name -czf "$out/$package" -- *)
  if "$dir/tools/update_keys" sign "$key" "$out/$package" 2>/dev/null; then
    :
  elif command -v minisign >/dev/null; then
    minisign -S -s "$key" -m "$out/$package" -x "$out/$package.sig"
  else
    echo "cannot sign with $key: the build's update_keys refused it and minisign is not installed" >&2
    exit 1
  fi
  base=${ZENTIL_RELEASE_URL:-https://zentil.ai/releases/$version}
  VERSION=$version NOTES=${ZENTIL_RELEASE_NOTES:-} URL=${base%/}/$package SIG=$out/$package.sig \
    PLATFORM=linux-$arch node -e '
      const fs = require("fs")
      const e = process.env
      const manifest = {
        version: e.VERSION,
        notes: e.NOTES,
        pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
        platforms: { [e.PLATFORM]: { url: e.URL, signature: fs.readFileSync(e.SIG).toString("base64") } },
      }
      fs.writeFileSync(process.argv[1], JSON.stringify(manifest, null, 2) + "\n")' "$out/latest.json"
  echo "$out/$package ($(du -k "$out/$package" | cut -f1) KiB)"
  echo "$out/latest.json"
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
  release)
    version=${2:-} key=${3:-}
    if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || [ ! -f "$key" ]; then
      echo "usage: $0 release VERSION KEY (VERSION as 1.2.3, KEY a minisign secret key file)" >&2
      exit 2
    fi
    dir=${ZENTIL_RELEASE_BUILD_DIR:-$here/build-release}
    build_release "$dir" -DZENTIL_VERSION="$version"
    if grep -q '^ZENTIL_UPDATER_DEV_KEY:INTERNAL=ON' "$dir/CMakeCache.txt"; then
      echo "⚠️  $dir has no configured update key: this release checks its own updates with the development key in $dir/updater-dev-key" >&2
    fi
    pack "$dir" "$key"
    ;;
  pack)
    dir=${2:-} key=${3:-}
    if [ ! -f "$dir/CMakeCache.txt" ] || [ ! -f "$key" ]; then
      echo "usage: $0 pack BUILD_DIR KEY (BUILD_DIR a built tree, KEY a minisign secret key file)" >&2
      exit 2
    fi
    pack "$dir" "$key"
    ;;
  *)
    echo "usage: $0 deb [BUILD_DIR] | release VERSION KEY | pack BUILD_DIR KEY" >&2
    exit 2
    ;;
esac
