#!/usr/bin/env bash
# Installs a .deb on a fresh Debian 12 made with debootstrap and checks it as a user would meet
# it: apt-get installs it with its dependencies, the menu entry's Exec starts the app (window on
# a virtual display, agent server answering), xdg-open hands a zentil:// link to the running app,
# and apt-get remove leaves none of the package's files behind. Run by hand as root; not a test.
#   scripts/check-deb-fresh.sh DEB [CHROOT]     (CHROOT default /work/chroot-bookworm, made if missing)
# The app runs as root inside the chroot: WebKit's sandbox (bubblewrap) needs user namespaces,
# which some virtual machines refuse to other users.
set -euo pipefail
deb=$(realpath "$1")
root=${2:-/work/chroot-bookworm}
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
  printf '%s\n' "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main" >"$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A mount point for / (bubblewrap makes it a slave mount), then proc, sys and dev.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
cleanup() { umount -R "$root/dev" "$root/sys"; umount "$root/proc" "$root"; }
trap cleanup EXIT
in_root() { chroot "$root" env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

cp "$deb" "$root/tmp/"
in_root apt-get update -q >/dev/null
echo "== apt-get install ./$(basename "$deb")"
in_root apt-get install -y "/tmp/$(basename "$deb")" | grep -E 'newly installed|^Setting up zentil|^E:'
echo "== test tools (after the package, so they cannot stand in for a dependency)"
in_root apt-get install -y --no-install-recommends xvfb xauth xdotool dbus libglib2.0-bin curl | grep 'newly installed'

echo "== the menu entry started as a desktop does (gio launch)"
# The chroot shares the machine's process list: the installed programs are told apart by their path.
in_root xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- sh -c '
  installed() { for p in $(pgrep -x "$1"); do [ "$(readlink /proc/$p/exe)" = "/usr/lib/zentil/$1" ] && echo $p; done; }
  gio launch /usr/share/applications/ai.zentil.desktop.desktop
  for i in $(seq 120); do
    pid=$(installed zentil | head -1) win="" port=""
    [ -n "$pid" ] && win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
    agent=$(installed agentry-cli | head -1)
    [ -n "$agent" ] && port=$(tr "\0" " " </proc/$agent/cmdline | sed -n "s/.*--port \([0-9]*\).*/\1/p")
    [ -n "$win" ] && [ -n "$port" ] && curl -sf "http://127.0.0.1:$port/global/health" >/dev/null && break
    sleep 0.5
  done
  echo "window: $(xdotool getwindowname "$win") $(xdotool getwindowgeometry "$win" | sed -n "s/ *Geometry: //p")"
  echo "agent server: $(readlink /proc/$agent/exe) $(curl -s "http://127.0.0.1:$port/global/health")"
  echo "xdg-mime: $(xdg-mime query default x-scheme-handler/zentil)"
  mkdir -p /home/me/report
  xdg-open "zentil://open-project?directory=%2Fhome%2Fme%2Freport" >/dev/null; echo "xdg-open exit $?"
  sleep 2
  echo "zentil processes after the link: $(installed zentil | wc -l)"
  kill "$pid"' 2>&1 | grep -E '^(window|agent server|xdg-mime|xdg-open|zentil processes)'

echo "== apt-get remove zentil"
in_root apt-get remove -y zentil | grep -E '^Removing|^E:'
left=$(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | while read -r f; do
  [ -n "$f" ] && { [ -L "$root$f" ] || { [ -e "$root$f" ] && [ ! -d "$root$f" ]; }; } && echo "$f"; done || true)
[ -d "$root/usr/lib/zentil" ] && left="$left /usr/lib/zentil"
[ -z "$left" ] && echo "no files of the package left" || { echo "left behind: $left"; exit 1; }
