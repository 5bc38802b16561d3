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

# Whether a process of group $1 still runs (one that has ended and waits to be reaped does not).
group_runs() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -r -a fields <<<"${line##*) }"  # state, parent, group, ...
    [[ "${fields[2]}" == "$1" && "${fields[0]}" != Z ]] && return 0
  done
  return 1
}

# Ends process group $1 and waits until none of it runs: a process killed by a signal may take a
# moment to go (Xvfb compiling a keymap), and the demo is over only when all it started is.
end_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  for _ in $(seq 1 100); do group_runs "$1" || return 0; sleep 0.1; done
  kill -KILL -- "-$1" 2>/dev/null || true
}

if [[ -z "${DISPLAY:-}" && "${QLM_DEMO_HEADLESS:-}" != 1 ]]; then
  echo "demo: no display; running on Xvfb, screenshots go to build/demo/"
  # A private session: its keyring and folders live in a temporary home, and so do the temporary
  # files of the whole run (Xvfb's authority file included).
  session=$(mktemp -d "${TMPDIR:-/tmp}/qlm-demo-session-XXXXXX")
  mkdir -p "$session/data" "$session/run" "$session/tmp" && chmod 700 "$session/run"
  export QLM_DEMO_HEADLESS=1 QLM_DEMO_PID_FILE=$session/demo.pid HOME=$session XDG_DATA_HOME=$session/data \
    XDG_RUNTIME_DIR=$session/run TMPDIR=$session/tmp
  # The bus, Xvfb and the demo inside get a process group of their own, apart from the terminal:
  # a signal to this script reaches the demo inside, which ends what it started; Xvfb and the bus
  # then end with it.
  chain=
  status=
  stop() {
    status=$1
    [[ -n "$chain" ]] || return 0
    local inner
    inner=$(cat "$QLM_DEMO_PID_FILE" 2>/dev/null) || inner=
    # Before the demo inside has started, the whole group goes.
    if [[ -n "$inner" ]]; then kill -TERM "$inner" 2>/dev/null || true; else kill -TERM -- "-$chain" 2>/dev/null || true; fi
  }
  trap 'stop 130' INT
  trap 'stop 143' TERM
  trap '' HUP
  setsid "$root/tests/support/run-headless.sh" "$0" "$@" &
  chain=$!
  if [[ -n "$status" ]]; then stop "$status"; fi
  ended=0
  while kill -0 "$chain" 2>/dev/null; do
    wait "$chain" && ended=0 || ended=$?
  done
  # What the session left in its group: Xvfb, which xvfb-run signals but does not wait for, or a
  # daemon the bus started on demand.
  end_group "$chain"
  rm -rf "$session"
  exit "${status:-$ended}"
fi

# Ends all it started, also on Ctrl+C or kill (INT, TERM).
work=
pids=()
cleanup() {
  trap '' EXIT INT TERM HUP
  # Each started its own process group, which takes the overlay's web processes along.
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do end_group "$pid"; done
  if [[ -n "$work" ]]; then rm -rf "$work"; fi
}
stop() {
  echo; echo "demo: stopping"
  exit "$1"
}
# A signal that comes while a process starts waits until its pid is recorded for the clean-up.
starting=0
pending=
on_signal() { if ((starting)); then pending=$1; else stop "$1"; fi; }
trap cleanup EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
[[ -n "${QLM_DEMO_PID_FILE:-}" ]] && echo $$ >"$QLM_DEMO_PID_FILE"
work=$(mktemp -d "${TMPDIR:-/tmp}/qlm-demo-XXXXXX")
# Runs a command in its own process group, in the background, recorded for the clean-up.
start() {
  starting=1
  setsid "$@" &
  pids+=($!)
  starting=0
  if [[ -n "$pending" ]]; then stop "$pending"; fi
}

# Everything it starts keeps the user's display and session bus but writes its data, settings,
# caches and state into the temporary folder, never into the user's home (WebKit keeps its
# storage under XDG_DATA_HOME, GTK its recent files, Mesa and fontconfig their caches).
mkdir -p "$work/data" "$work/config" "$work/cache" "$work/state"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache \
  XDG_STATE_HOME=$work/state

port=$(node -e 'console.log(new URL(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).service_web_base).port)' \
  "$(sed -n 's/^QLM_DEPLOYMENT:FILEPATH=//p' "$build/CMakeCache.txt")")

start node "$root/tools/fixture-service/server.mjs" --port "$port" >"$work/fixture.log" 2>&1
for _ in $(seq 1 100); do grep -q listening "$work/fixture.log" && break; sleep 0.05; done
if ! grep -q listening "$work/fixture.log"; then
  cat "$work/fixture.log" >&2
  echo "demo: the fixture service did not start (is port $port taken?)" >&2
  exit 1
fi
echo "demo: fixture service on http://127.0.0.1:$port"

# The overlay reads the game's log under LOCALAPPDATA.
local_app_data=$work/local
log=$(node -e 'import(process.argv[2]).then((m) => console.log(m.prepareGameFolder(process.argv[1])))' "$local_app_data" "$root/tools/gen-power-log/game-script.mjs")
start env LOCALAPPDATA="$local_app_data" G_MESSAGES_DEBUG=qlm-shell "$binary" >"$work/overlay.log" 2>&1
overlay=${pids[-1]}
for _ in $(seq 1 300); do grep -q "page script ran: window main" "$work/overlay.log" && break; sleep 0.05; done
sleep 1  # the page draws and starts listening
echo "demo: overlay running (LOCALAPPDATA=$local_app_data)"

shots=()
if [[ "${QLM_DEMO_HEADLESS:-}" == 1 ]]; then
  mkdir -p "$root/build/demo"
  rm -f "$root/build/demo/"*.png
  shots=(--shots "$root/build/demo")
fi
start node "$root/tools/demo/play-game.mjs" --out "$log" --pace-ms "$pace" --hold-ms "$hold" "${shots[@]}"
wait "${pids[-1]}"

if [[ "${QLM_DEMO_HEADLESS:-}" == 1 ]]; then
  echo "demo: done; screenshots in build/demo/"
else
  echo "demo: the game is over; the overlay keeps running until you quit it or press Ctrl+C"
  wait "$overlay" || true
fi
