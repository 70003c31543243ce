#!/usr/bin/env bash
# Sets up the machine, builds, and starts Zentil (under a virtual display when there is none).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh"
app="${ZENTIL_BUILD_DIR:-$here/build}/bin/zentil"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"
