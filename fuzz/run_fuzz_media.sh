#!/bin/sh
# Builds the fuzz target of an image reader (imd or hfe) with clang and
# fuzzes it for SECONDS (default 600), starting from the seeds in
# fuzz/seeds/FORMAT/. Crashes land in fuzz-build/crashes-FORMAT/.
#
#   fuzz/run_fuzz_media.sh imd|hfe [SECONDS]
set -eu
format="${1:?usage: run_fuzz_media.sh imd|hfe [SECONDS]}"
seconds="${2:-600}"
case "$format" in
  imd) max_len=65536 ;;
  hfe) max_len=131072 ;;
  *) echo "run_fuzz_media.sh: no reader $format (imd or hfe)" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/fuzz-build"
CXX=clang++ cmake -S "$here" -B "$build" -DVELLIDOR_FUZZ=ON -DVELLIDOR_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target "fuzz_$format" >/dev/null
corpus="$build/corpus-$format"; crashes="$build/crashes-$format"
mkdir -p "$corpus" "$crashes"
"$build/fuzz/fuzz_$format" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$crashes/" "$corpus" "$here/fuzz/seeds/$format"
