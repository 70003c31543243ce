#!/usr/bin/env bash
# Time from spawning the agent server to its first healthy answer, as the start-up task reports
# it ("Server ready after …"). Uses the real agentry-cli from the build when there is one, else
# the fake test server. Usage: bench/agent_server_startup.sh [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
runs=${1:-10}
standin=$build/tests/lifecycle_standin
[ -x "$standin" ] || { echo "build first: $standin is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/data" "$work/home"
if [ -x "$build/bin/agentry-cli" ]; then
  cp "$build/bin/agentry-cli" "$work/bin/agentry-cli"; kind="agentry-cli"
else
  cp "$build/tests/fake_agent_server" "$work/bin/agentry-cli"; kind="fake test server"
  echo '{"record":"/dev/null"}' > "$work/scenario.json"
  export FAKE_AGENTRY_SCENARIO=$work/scenario.json
fi
export HOME=$work/home APPDATA=$work/home/.config LOCALAPPDATA=$work/home/.local/share
unset AGENTRY_PORT

echo "server: $kind, runs: $runs"
for i in $(seq "$runs"); do
  out=$work/run-$i.log
  "$standin" "$work/bin" "$work/data" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -qE '^(READY|ERROR)' "$out" && break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -oE 'Server ready after [0-9.]+m?s' "$out" || { echo "run $i: no ready line"; grep -E '^ERROR' "$out" | head -c 300; }
done
