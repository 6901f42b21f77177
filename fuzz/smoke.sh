#!/bin/sh
# A short run of every fuzz target, for CI: each from its seeds in
# fuzz/seeds/TARGET (where it has them) for SECONDS (default 10), in a
# corpus of its own that is removed afterwards. Fails when a target does not
# build, finds a crash, or does not run.
#   fuzz/smoke.sh [SECONDS]      (after building fuzz-build as run_fuzz.sh does)
set -eu
seconds="${1:-10}"
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/fuzz-build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in fat imd hfe image_store settings keyscript disk_image; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  if [ -d "$here/fuzz/seeds/$target" ]; then cp "$here/fuzz/seeds/$target/"* "$corpus/"; fi
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$target-" -print_final_stats=1 "$corpus" >"$work/$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}') executions"
  else
    echo "fuzz_$target FAILED:"; tail -40 "$work/$target.log"; status=1
  fi
done
exit $status
