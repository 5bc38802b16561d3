#!/usr/bin/env bash
# The real program under Xvfb: a move of window main lands in settings.json once the window is
# still, the frame comes back at the next start, the hotkey hides and shows the window, and a
# second start with a connect link hands its token to the running program and ends, and a
# settings.json nested a million levels deep is a bad file like any other.
#   real_program_test.sh path/to/quillmoor
# Run it with a display and a D-Bus session bus whose credential store is absent, so that the
# token stays in settings.json (see the CMake test that wraps it).
set -euo pipefail

binary=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/qlm-real-XXXXXX")
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
export LOCALAPPDATA="$work/local"  # no game logs: the watcher finds none
export NO_AT_BRIDGE=1  # nothing here reads the accessibility tree, and the bus has none
settings="$work/config/com.quillmoor.overlay/settings.json"
pids=()

finish() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ $status -ne 0 ]]; then
    echo "--- settings.json"; cat "$settings" 2>/dev/null || echo "(none)"
    for log in "$work"/*.log; do echo "--- $log"; grep -v -e dbus-daemon -e '^$' "$log" | tail -n 20 || true; done
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Polls `condition` (a shell command) until it holds; fails after a generous bound instead of
# hanging. The bound is no assertion about speed.
wait_for() {
  local what=$1 condition=$2
  for _ in $(seq 1 300); do
    if eval "$condition"; then return 0; fi
    sleep 0.1
  done
  fail "$what"
}

start_program() {
  "$binary" >"$work/$1.log" 2>&1 &
  pids+=($!)
  # Asked again until found: xdotool dies of an X error when a window goes away while it looks.
  wait_for "window main did not appear ($1)" \
    'main_window=$(xdotool search --onlyvisible --name "^Quillmoor\$" 2>/dev/null | head -n 1); [[ -n $main_window ]]'
}

map_state() { xwininfo -id "$main_window" | sed -n 's/.*Map State: //p'; }
position() { xwininfo -id "$main_window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x "," y}'; }
# A JavaScript expression over the settings file `s`, as JSON text; empty while there is no file.
stored() {
  node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
           console.log(JSON.stringify(eval(process.argv[2])))' "$settings" "$1" 2>/dev/null || true
}

echo "1. a move is stored after the quiet time"
start_program first
xdotool windowmove "$main_window" 300 200
wait_for "the moved frame was not stored" '[[ "$(stored "s.frame && [s.frame.x, s.frame.y]")" == "[300,200]" ]]'

echo "2. the hotkey hides and shows window main"
[[ "$(map_state)" == IsViewable ]] || fail "window main is not visible before the hotkey"
xdotool key ctrl+shift+b
wait_for "the hotkey did not hide window main" '[[ "$(map_state)" == IsUnMapped ]]'
xdotool key ctrl+shift+b
wait_for "the hotkey did not show window main again" '[[ "$(map_state)" == IsViewable ]]'

echo "3. a second start hands its connect link to the running program"
timeout 60 "$binary" 'qlm://connect?token=abc%20d+e' >"$work/second.log" 2>&1 || fail "the second start did not end cleanly"
wait_for "the token did not reach the running program" \
  '[[ "$(stored "[s.overlay_token, s.sync_enabled]")" == "[\"abc d e\",true]" ]]'
kill -0 "${pids[0]}" 2>/dev/null || fail "the running program ended"

echo "4. the frame comes back at the next start"
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
pids=()
start_program restart
wait_for "window main did not come back at 300,200 (at $(position))" '[[ "$(position)" == "300,200" ]]'

echo "5. a settings.json nested a million levels deep gives the defaults"
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
pids=()
{
  printf '{"opacity": 0.5, "sync_enabled": true, "z": '
  head -c 999999 /dev/zero | tr '\0' '['
  head -c 999999 /dev/zero | tr '\0' ']'
  printf '}'
} >"$settings"
start_program deep
xdotool windowmove "$main_window" 310 210
wait_for "the moved frame was not stored over the deep file" '[[ "$(stored "s.frame && s.frame.x")" == 310 ]]'
[[ "$(stored "[s.opacity, s.sync_enabled]")" == "[null,false]" ]] || fail "the deep file's values were taken"
kill -0 "${pids[0]}" 2>/dev/null || fail "the program ended"

echo "all checks passed"
