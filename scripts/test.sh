#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test (C++ and page) through CTest, as many at once
# as the machine has cores (a control group's CPU quota counts; ZENTIL_JOBS overrides). The
# real-window checks start their own display and session bus; the other tests get a shared one
# here when there is none.
#   scripts/test.sh [--timing[=N]] [ctest arguments...]
# --timing ends with the N (10) slowest tests.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZENTIL_BUILD_DIR:-$here/build}
slowest=0
args=()
for a in "$@"; do
  case "$a" in
    --timing) slowest=10 ;;
    --timing=*) slowest=${a#--timing=} ;;
    *) args+=("$a") ;;
  esac
done
"$here/scripts/deps.sh" || exit 1
"$here/scripts/build.sh" || exit 1

cores=$("$here/scripts/cores.sh")
log=$(mktemp)
started=$(date +%s)
run=(ctest --test-dir "$build" --output-on-failure -j "${ZENTIL_JOBS:-$cores}" "${args[@]}")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${run[@]}")
elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run=(dbus-run-session -- "${run[@]}")
fi
"${run[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

# CTest's own summary reads "N% tests passed, F tests failed out of T".
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
# Checks that could not run here (exit 77) are counted apart, not as passed.
skipped=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped +[0-9.]+ sec$' "$log")
if [ "$slowest" -gt 0 ]; then
  # result lines read " 12/455 Test  #7: name ......   Passed   42.17 sec"
  echo "Slowest tests (the run took $(( $(date +%s) - started )) s on $cores cores):"
  sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec$/\2 \1/p' "$log" |
    sort -rn | head -n "$slowest" | awk '{ printf "  %8.1f s  %s\n", $1, $2 }'
fi
rm -f "$log"
if [ -n "$summary" ]; then
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  if [ "$skipped" -gt 0 ]; then
    echo "$((total - failed - skipped)) passed, $failed failed, $skipped skipped"
  else
    echo "$((total - failed)) passed, $failed failed"
  fi
else
  echo "0 passed, 1 failed"
  status=1
fi
exit "$status"
