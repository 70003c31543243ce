#!/usr/bin/env bash
# Prints figures of a ~150 KB Markdown answer streaming into the session page in headless
# Chromium: frame gaps and how soon after the last event its end is shown; three runs.
# STREAM_EVENTS=full sends the whole text on every update (older agents) instead of deltas.
# Needs the built page (npm run build in web/).
set -euo pipefail
cd "$(dirname "$0")/../web"
npx vitest run --config bench/vitest.stream.config.ts --reporter verbose 2>&1 | grep -E "answer |stream run|profile|FAIL|Error" || true
