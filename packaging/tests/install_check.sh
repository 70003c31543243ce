#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs from it: the app's
# folder with its sidecar and resources, the bin link, the menu entry that owns zentil:// links,
# the icons and the AppStream metainfo, each validated by the freedesktop tools.
#   install_check.sh <build folder> <application id> <app folder under the prefix>
# Exits 77 (skipped) without desktop-file-validate or appstreamcli.
set -euo pipefail
build=$1 id=$2 appdir=$3
for tool in desktop-file-validate appstreamcli update-desktop-database; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

# The app's folder: what the app looks for beside its executable, and nothing built for tests.
for f in zentil agentry-cli resources/icon.png resources/preinstall-skills.tar.gz resources/demo-workspace; do
  [ -e "$prefix/$appdir/$f" ] || fail "$appdir/$f is missing"
done
for f in agentry-fake-provider agentry-loop-bench agentry-snapshot-bench; do
  [ ! -e "$prefix/$appdir/$f" ] || fail "$appdir/$f (a test program) is installed"
done
[ -x "$prefix/$appdir/zentil" ] && [ -x "$prefix/$appdir/agentry-cli" ] || fail "the programs are not executable"
# The link must be relative, so it holds wherever the tree is unpacked.
link=$(readlink "$prefix/bin/zentil" || true)
case "$link" in
  /*|"") fail "bin/zentil is not a relative link: '$link'" ;;
  *) [ "$(readlink -f "$prefix/bin/zentil")" = "$(readlink -f "$prefix/$appdir/zentil")" ] && ok "bin/zentil -> $link" ||
       fail "bin/zentil leads elsewhere: $link" ;;
esac

entry="$prefix/share/applications/$id.desktop"
if out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ]; then ok "desktop-file-validate $id.desktop"; else fail "desktop-file-validate: $out"; fi
grep -qx 'Exec=zentil %u' "$entry" || fail "the entry does not start 'zentil %u'"
grep -qx 'MimeType=x-scheme-handler/zentil;' "$entry" || fail "the entry does not own zentil:// links"
grep -q '^Name\[zh_CN\]=' "$entry" && grep -q '^Name=' "$entry" || fail "the entry lacks its English or Chinese name"
# The desktop database maps the scheme to the entry, as a package's trigger would.
update-desktop-database "$prefix/share/applications"
grep -q "^x-scheme-handler/zentil=$id.desktop" "$prefix/share/applications/mimeinfo.cache" &&
  ok "zentil:// links go to $id.desktop" || fail "the desktop database does not map zentil:// to the entry"

metainfo="$prefix/share/metainfo/$id.metainfo.xml"
if out=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1); then ok "appstreamcli validate --no-net $id.metainfo.xml"; else fail "appstreamcli: $out"; fi

for size in 16 22 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  # a PNG's header gives its width and height as 32-bit big-endian numbers at byte 16
  dims=$(od -An -tu1 -j16 -N8 "$icon" 2>/dev/null | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$dims" = "${size}x${size}" ] || fail "no ${size}x${size} icon at $icon (found '$dims')"
done
[ "$failures" -eq 0 ] && ok "icons at the hicolor sizes"

echo "$([ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures failed")"
[ "$failures" -eq 0 ]
