#!/usr/bin/env bash
# Measures the program under Xvfb: time from process start to the main page's first script run,
# and the resident and proportional memory (RSS, PSS) of the whole process tree, web processes
# included, with window main alone. Not a test: it prints figures.
#   tools/measure-startup.sh [path/to/quillmoor] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/overlay/core/quillmoor}")
runs=${2:-5}

if [[ "${QLM_MEASURE_INNER:-}" != 1 ]]; then
  QLM_MEASURE_INNER=1 exec "$root/tests/support/run-headless.sh" "$0" "$binary" "$runs"
fi

descendants() {
  local pid=$1
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do descendants "$child"; done
}

sum_kb() {  # field (Rss or Pss) summed over the pids given
  local field=$1; shift
  local total=0
  for pid in "$@"; do
    local kb
    kb=$(awk -v f="$field:" '$1 == f { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

mkdir -p "$root/build/test-output"
for run in $(seq 1 "$runs"); do
  work=$(mktemp -d)
  mkdir -p "$work/run" && chmod 700 "$work/run"
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
  export LOCALAPPDATA="$work/local" G_MESSAGES_DEBUG=qlm-shell
  bash -c 'date +%s%6N > "$1/start"; exec "$2"' _ "$work" "$binary" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 1 1000); do
    grep -q "page script ran: window main" "$work/log" 2>/dev/null && break
    sleep 0.02
  done
  ran_at=$(sed -n 's/.*page script ran: window main at \([0-9]*\) us.*/\1/p' "$work/log" | head -1)
  started=$(cat "$work/start")
  sleep 3  # let the web process settle before reading memory
  pids=$(descendants "$pid")
  rss=$(sum_kb Rss $pids)
  pss=$(sum_kb Pss $pids)
  per_process=$(for p in $pids; do printf '%s %d MB, ' "$(cat /proc/$p/comm 2>/dev/null)" $(( $(sum_kb Pss "$p") / 1024 )); done)
  if [[ -z "$ran_at" ]]; then
    echo "run $run: the page script did not run"; cat "$work/log"
  else
    printf 'run %d: first script %d ms after start; tree RSS %d MB, PSS %d MB (PSS: %s)\n' "$run" \
      $(( (ran_at - started) / 1000 )) $((rss / 1024)) $((pss / 1024)) "${per_process%, }"
  fi
  [[ $run == 1 ]] && import -window root "$root/build/test-output/measure-main.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
done
