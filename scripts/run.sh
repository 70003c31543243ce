#!/usr/bin/env bash
# Sets up the machine, builds, and starts Zentil (under a virtual display when there is none).
# --vendor-standin: start the loopback stand-in of the vendor's sign-in services first and point
# the app at it (ZENTIL_VENDOR_URL) with the stand-in's speech key (ZENTIL_SPEECH_API_KEY); the
# stand-in stops when the app exits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

standin=0
args=()
for arg in "$@"; do
  if [ "$arg" = "--vendor-standin" ]; then standin=1; else args+=("$arg"); fi
done

"$here/scripts/deps.sh"
"$here/scripts/build.sh"
app="${ZENTIL_BUILD_DIR:-$here/build}/bin/zentil"
launch=("$app")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  launch=(xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$app")
fi

if [ "$standin" = 0 ]; then
  exec "${launch[@]}" "${args[@]}"
fi

fifo=$(mktemp -u)
mkfifo "$fifo"
node "$here/tools/vendor-standin/server.mjs" --port 0 >"$fifo" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true; rm -f "$fifo"' EXIT
exec 3<"$fifo"
line=""
if ! read -r -t 15 line <&3; then
  echo "run.sh: the vendor stand-in did not start" >&2
  exit 1
fi
url=${line#vendor-standin listening on }
if [ "$url" = "$line" ]; then
  echo "run.sh: unexpected first line from the vendor stand-in: $line" >&2
  exit 1
fi
echo "Vendor stand-in at $url (account demo / demo12345, SMS code 123456)"
# keep printing what the stand-in says (the Weixin scan address among it)
cat <&3 &
status=0
speech_key=$(cd "$here" && node --input-type=module -e \
  'import { SPEECH_KEY } from "./tools/vendor-standin/services.mjs"; console.log(SPEECH_KEY)')
ZENTIL_VENDOR_URL="$url" ZENTIL_SPEECH_API_KEY="$speech_key" "${launch[@]}" "${args[@]}" || status=$?
exit "$status"
