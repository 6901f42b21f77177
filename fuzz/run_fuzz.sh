#!/bin/sh
# Builds the libFuzzer targets of the settings file, the key-script parser,
# the disk images of C: to Z: and the write-through of diskette image files
# with clang, and fuzzes each for SECONDS (default 600) from its seeds in
# fuzz/seeds/TARGET where it has them (copied into a corpus that grows in
# fuzz-build/corpus-TARGET). TARGETS default to all four;
# crashes land in fuzz-build/crashes/. libFuzzer's last line for each
# ("Done N runs in S second(s)") gives its executions.
#   fuzz/run_fuzz.sh [SECONDS] [settings|keyscript|disk_image|image_store ...]
set -eu
seconds="${1:-600}"
[ $# -gt 0 ] && shift
targets="${*:-settings keyscript disk_image image_store}"
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/fuzz-build"
CXX=clang++ cmake -S "$here" -B "$build" -DVELLIDOR_FUZZ=ON -DVELLIDOR_TESTS=OFF >/dev/null
for target in $targets; do
  cmake --build "$build" -j8 --target "fuzz_$target" >/dev/null
done
crashes="$build/crashes"
mkdir -p "$crashes"
for target in $targets; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  if [ -d "$here/fuzz/seeds/$target" ]; then cp -n "$here/fuzz/seeds/$target/"* "$corpus/"; fi
  case "$target" in
    settings) max_len=1024 ;;
    keyscript) max_len=4096 ;;
    disk_image) max_len=65536 ;;
    image_store) max_len=4096 ;;
  esac
  echo "== fuzz_$target, $seconds s"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -artifact_prefix="$crashes/$target-" -print_final_stats=1 "$corpus" 2>&1 |
    grep -E "^(==|Done|stat::number_of_executed_units|stat::peak_rss|SUMMARY|INFO: seed corpus)|ERROR|crash-|timeout-|leak-" || true
done
