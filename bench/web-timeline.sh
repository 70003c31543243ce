#!/usr/bin/env bash
# Prints figures of the conversation timeline in headless Chromium: opening stored sessions of
# 2,000 messages three times (to the last turn painted, and frame gaps until every turn is shown) and streaming a 5,000-chunk answer (frame rate, longest
# frame and longest main-thread task). Needs the built page (npm run build in web/).
set -euo pipefail
cd "$(dirname "$0")/../web"
npx vitest run --config bench/vitest.timeline.config.ts --reporter verbose 2>&1 | grep -E "open 2,000|stream [0-9]|FAIL|Error" || true
