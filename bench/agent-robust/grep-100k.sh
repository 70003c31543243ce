#!/usr/bin/env bash
# The grep tool beside rg and grep -r on a generated tree of 100,000 small files (about 30 MB,
# in a temporary folder removed at the end).
# usage: bench/agent-robust/grep-100k.sh [build dir (default ./build)] [runs (default 3)]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build}" && pwd)
runs=${2:-3}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for d in $(seq 0 999); do
  mkdir -p "$tree/pkg$d/src"
  for f in $(seq 0 99); do
    printf 'export const a%s = compute(%s, %s); // filler text of a source line\nconst b = "%s";\n' "$f" "$d" "$f" "$d" \
      > "$tree/pkg$d/src/file$f.ts"
  done
done
echo 'export const needle = 42;' >> "$tree/pkg777/src/file7.ts"
echo "files: $(find "$tree" -type f | wc -l)"
"$build/bench/grep_bench" "$tree" 'needle' "$runs"
