#!/usr/bin/env bash
# The demo: the fixture service, the overlay built against it, and one Battlegrounds game written
# into a Power.log under a temporary LOCALAPPDATA at a watchable pace. Without a display it runs
# on Xvfb and saves a screenshot of every phase into build/demo/. Ctrl+C ends all it started.
#   tools/demo/demo.sh              (make demo builds first)
#   QLM_BUILD_DIR=build-x DEMO_PACE_MS=2 DEMO_HOLD_MS=10000 tools/demo/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$root" && realpath "${QLM_BUILD_DIR:-build}")
binary=$build/overlay/core/quillmoor
pace=${DEMO_PACE_MS:-1}
hold=${DEMO_HOLD_MS:-8000}

if [[ ! -x "$binary" ]]; then
  echo "demo: no program at $binary; run 'make demo'" >&2
  exit 1
fi

if [[ -z "${DISPLAY:-}" && "${QLM_DEMO_HEADLESS:-}" != 1 ]]; then
  echo "demo: no display; running on Xvfb, screenshots go to build/demo/"
  # A private session: its keyring and folders live in a temporary home.
  session=$(mktemp -d "${TMPDIR:-/tmp}/qlm-demo-session-XXXXXX")
  trap 'rm -rf "$session"' EXIT
  mkdir -p "$session/data" "$session/run" && chmod 700 "$session/run"
  export QLM_DEMO_HEADLESS=1 HOME=$session XDG_DATA_HOME=$session/data XDG_RUNTIME_DIR=$session/run
  "$root/overlay/shell/tests/run-headless.sh" "$0" "$@"
  exit
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qlm-demo-XXXXXX")
pids=()
cleanup() {
  # Ctrl+C also ends the session around a headless run, whose end hangs up the terminal: the
  # clean-up must not be cut short by that.
  trap '' EXIT INT TERM HUP
  # Each started its own process group, which takes the overlay's web processes along.
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "demo: stopping"; exit 130' INT TERM

port=$(node -e 'console.log(new URL(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).service_web_base).port)' \
  "$(sed -n 's/^QLM_DEPLOYMENT:FILEPATH=//p' "$build/CMakeCache.txt")")

setsid node "$root/tools/fixture-service/server.mjs" --port "$port" >"$work/fixture.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q listening "$work/fixture.log" && break; sleep 0.05; done
if ! grep -q listening "$work/fixture.log"; then
  cat "$work/fixture.log" >&2
  echo "demo: the fixture service did not start (is port $port taken?)" >&2
  exit 1
fi
echo "demo: fixture service on http://127.0.0.1:$port"

# The overlay reads the game's log under LOCALAPPDATA; its settings and card-art cache go to
# private folders too, so that the demo leaves the user's own untouched.
local_app_data=$work/local
log=$local_app_data/Blizzard/Hearthstone/Logs/Hearthstone_2025_01_01_12_00_00/Power.log
mkdir -p "$(dirname "$log")" "$work/config" "$work/cache"
: >"$log"
LOCALAPPDATA=$local_app_data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
  G_MESSAGES_DEBUG=qlm-shell setsid "$binary" >"$work/overlay.log" 2>&1 &
overlay=$!
pids+=("$overlay")
for _ in $(seq 1 300); do grep -q "page script ran: window main" "$work/overlay.log" && break; sleep 0.05; done
sleep 1  # the page draws and starts listening
echo "demo: overlay running (LOCALAPPDATA=$local_app_data)"

shots=()
if [[ "${QLM_DEMO_HEADLESS:-}" == 1 ]]; then
  mkdir -p "$root/build/demo"
  rm -f "$root/build/demo/"*.png
  shots=(--shots "$root/build/demo")
fi
setsid node "$root/tools/demo/play-game.mjs" --out "$log" --pace-ms "$pace" --hold-ms "$hold" "${shots[@]}" &
pids+=($!)
wait "${pids[-1]}"

if [[ "${QLM_DEMO_HEADLESS:-}" == 1 ]]; then
  echo "demo: done; screenshots in build/demo/"
else
  echo "demo: the game is over; the overlay keeps running until you quit it or press Ctrl+C"
  wait "$overlay" || true
fi
