#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test (C++ and page) through CTest.
# Window tests need a display and a session bus: both are provided here when missing.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
"$here/scripts/deps.sh" || exit 1
"$here/scripts/build.sh" || exit 1

log=$(mktemp)
run=(ctest --test-dir "$build" --output-on-failure -j "${ZENTIL_JOBS:-$(nproc)}" "$@")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${run[@]}")
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run=(dbus-run-session -- "${run[@]}")
fi
"${run[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

# CTest's own summary reads "N% tests passed, F tests failed out of T".
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
rm -f "$log"
if [ -n "$summary" ]; then
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  echo "$((total - failed)) passed, $failed failed"
else
  echo "0 passed, 1 failed"
  status=1
fi
exit "$status"
