#!/usr/bin/env bash
# Runs the parser benchmarks of BUILD_DIR: writes the 50 MB generated log once, measures parse
# throughput against the bare line splitter, and the peak memory of power_log_events on that log.
#   tools/run-bench.sh BUILD_DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: tools/run-bench.sh BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
bench="$build/overlay/parser/bench/parser_bench"
events="$build/overlay/parser/power_log_events"
# Named after the generator's sources, so that a changed generator writes a fresh log.
gen_dir="$root/tools/gen-power-log"
gen_hash=$(cat "$gen_dir"/gen.mjs "$gen_dir"/game.mjs "$gen_dir"/cards.mjs "$gen_dir"/rng.mjs | sha256sum | cut -c1-12)
log="$build/bench-data/generated-50mb-seed1-$gen_hash.log"

for bin in "$bench" "$events"; do
  [[ -x "$bin" ]] || { echo "run-bench: $bin is missing; build with -DQLM_BUILD_BENCH=ON" >&2; exit 1; }
done

# The generator is deterministic, so the log is written once and kept; a partial write is not kept.
if [[ ! -s "$log" ]]; then
  mkdir -p "$(dirname "$log")"
  rm -f "$build"/bench-data/generated-*.log
  echo "run-bench: writing $log"
  node "$gen_dir/gen.mjs" --size-mb 50 --seed 1 --out "$log.tmp"
  mv "$log.tmp" "$log"
fi

export QLM_BENCH_LOG="$log"
# Repetitions in random order, so that load from other work on the machine falls on both sides.
"$bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true

echo
echo "power_log_events on $(du -h "$log" | cut -f1) generated log:"
/usr/bin/time -v "$events" "$log" 2>"$build/bench-data/time.txt" >/dev/null
grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$build/bench-data/time.txt" | sed 's/^[[:space:]]*/  /'
