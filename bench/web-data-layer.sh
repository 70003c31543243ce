#!/usr/bin/env bash
# Prints figures of the page's data layer (session loading, event folding, heap per store).
set -euo pipefail
cd "$(dirname "$0")/../web"
NODE_OPTIONS="--expose-gc ${NODE_OPTIONS:-}" npx vitest bench --run src/context/data-layer.bench.ts
