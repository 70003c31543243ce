#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks it: the app's folder under
# /usr/lib/zentil with the /usr/bin link, the menu entry, and dependencies that hold both the
# computed libraries and what the app needs at run time without linking to it.
#   deb_check.sh <build folder>
# Exits 77 (skipped) without cpack, dpkg-deb or dpkg-shlibdeps.
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/zentil_*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libwebkitgtk-6.0-4 libgtk-4-1 libcurl4 gstreamer1.0-plugins-bad gstreamer1.0-plugins-good gstreamer1.0-libav ripgrep git fonts-noto-color-emoji xdg-utils; do
  [[ ", $depends," == *", $need"[\ ,]* ]] || fail "Depends lacks $need"
done
# The synopsis once, then the long description as its own paragraph.
description=$(dpkg-deb -f "$deb" Description)
[ "$(sed -n 1p <<<"$description")" = "AI research and office assistant" ] && ! sed -n '2,$p' <<<"$description" | grep -q "assistant$" ||
  fail "the description repeats its synopsis or lacks it: $description"
files=$(dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }')
for f in ./usr/lib/zentil/zentil ./usr/lib/zentil/agentry-cli ./usr/lib/zentil/resources/icon.png \
  ./usr/lib/zentil/resources/preinstall-skills.tar.gz "./usr/bin/zentil -> ../lib/zentil/zentil" \
  ./usr/share/applications/ai.zentil.desktop.desktop ./usr/share/metainfo/ai.zentil.desktop.metainfo.xml \
  ./usr/share/icons/hicolor/256x256/apps/ai.zentil.desktop.png; do
  grep -qxF "$f" <<<"$files" || fail "the package lacks $f"
done
# Installed-Size counts what is installed, each file once: regular files in KiB rounded up, 1 KiB
# for a folder or a link (CPack on its own counted the bin/zentil link as a second zentil).
declared=$(dpkg-deb -f "$deb" Installed-Size)
counted=$(dpkg-deb -c "$deb" | awk '$6 != "./" { n += substr($1, 1, 1) == "-" ? int(($3 + 1023) / 1024) : 1 } END { print n }')
[ "$declared" = "$counted" ] || fail "Installed-Size is $declared KiB, the files take $counted KiB"
# Everything sits under /usr: nothing for /usr/local, /opt or the build machine's paths.
outside=$(grep -v '^\./usr/' <<<"$files" | grep -vx '\./' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures failed"
[ "$failures" -eq 0 ]
