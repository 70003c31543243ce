#!/usr/bin/env bash
# Prints preview times in headless Chromium: a 5 MB Word document, a 20-sheet workbook and a 1 MB
# source file drawn, each from the click on its tab, and the longest pause while a 150,000-line log opens. Needs the built page (npm run build in web/).
set -euo pipefail
cd "$(dirname "$0")/../web"
npx vite-node bench/previews.ts "${1:-3}"
