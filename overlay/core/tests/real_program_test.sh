#!/usr/bin/env bash
# The real program under Xvfb: a move of window main lands in settings.json once the window is
# still, the frame comes back at the next start, the hotkey hides and shows the window (a held
# key once), a second start with a connect link hands its token to the running program and
# ends, its token in no output even with every debug message on, drags at scale 2 store the
# same size, and a settings.json nested a million levels deep is a bad file like any other.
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
  G_MESSAGES_DEBUG=all "$binary" >"$work/$1.log" 2>&1 &
  pids+=($!)
  # xdotool's search ends with an X error when a window it looks at goes away meanwhile (as the
  # previous run's windows may): search again.
  main_window=""
  for _ in 1 2 3; do
    main_window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quillmoor$' 2>/dev/null | head -n 1) || true
    [[ -n "$main_window" ]] && break
    sleep 0.2
  done
  [[ -n "$main_window" ]] || fail "window main did not appear ($1)"
  # A move made before the window has settled at its first place can be undone by it.
  log="$work/$1.log"
  wait_for "the page did not start ($1)" 'grep -q "page script ran" "$log"'
  sleep 0.5
}

# Ends the running program and waits until the X server has let its windows go: their ids are
# given out again, and a search must not find a window of the run that ended.
stop_program() {
  kill "${pids[0]}"
  wait "${pids[0]}" 2>/dev/null || true
  pids=()
  wait_for "the ended program's windows are still there" \
    '[[ -z "$(xdotool search --onlyvisible --name "^Quillmoor\$" 2>/dev/null || true)" ]]'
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

echo "2. the hotkey hides and shows window main, once for a held key"
[[ "$(map_state)" == IsViewable ]] || fail "window main is not visible before the hotkey"
xdotool key ctrl+shift+b
wait_for "the hotkey did not hide window main" '[[ "$(map_state)" == IsUnMapped ]]'
xdotool key ctrl+shift+b
wait_for "the hotkey did not show window main again" '[[ "$(map_state)" == IsViewable ]]'
# Held past the server's auto-repeat delay, the key repeats its press about 25 times a second.
xdotool keydown ctrl+shift+b
wait_for "the held hotkey did not hide window main" '[[ "$(map_state)" == IsUnMapped ]]'
for _ in $(seq 1 15); do
  sleep 0.1
  [[ "$(map_state)" == IsUnMapped ]] || fail "the held hotkey showed window main again"
done
xdotool keyup ctrl+shift+b
# Two presses of B without a release between them: one physical press.
xdotool keydown ctrl+shift+b keydown b keyup b keyup ctrl+shift
wait_for "the hotkey did not show window main after the held key" '[[ "$(map_state)" == IsViewable ]]'
sleep 0.3
[[ "$(map_state)" == IsViewable ]] || fail "a repeated press toggled window main twice"

echo "3. a second start hands its connect link to the running program"
timeout 60 "$binary" 'qlm://connect?token=abc%20d+e' >"$work/second.log" 2>&1 || fail "the second start did not end cleanly"
wait_for "the token did not reach the running program" \
  '[[ "$(stored "[s.overlay_token, s.sync_enabled]")" == "[\"abc d e\",true]" ]]'
kill -0 "${pids[0]}" 2>/dev/null || fail "the running program ended"
grep -q "deep links arrived" "$work/first.log" || fail "the running program did not log the link"
if grep -F -e 'abc d e' -e 'abc%20d' "$work"/*.log; then fail "the token was written to an output"; fi

echo "4. the frame comes back at the next start"
stop_program
start_program restart
wait_for "window main did not come back at 300,200 (at $(position))" '[[ "$(position)" == "300,200" ]]'

echo "5. at scale 2, drags to odd physical places store the position rounded and the same size"
stop_program
GDK_SCALE=2 start_program scale-two
# Physical x, y -> logical x / 2, y / 2, halves away from zero; the size stays the one of the
# first drag, 340 wide (the page fits the height to its content).
size=""
for drag in "301 201 151 101" "303 205 152 103" "1001 11 501 6" "7 9 4 5"; do
  read -r px py lx ly <<<"$drag"
  xdotool windowmove "$main_window" "$px" "$py"
  wait_for "the drag to $px,$py was not stored at $lx,$ly (stored $(stored "s.frame"))" \
    '[[ "$(stored "s.frame && [s.frame.x, s.frame.y]")" == "[$lx,$ly]" ]]'
  sleep 0.6  # a later store of the same burst would change the size
  [[ -n "$size" ]] || size=$(stored "[s.frame.w, s.frame.h]")
  [[ "$size" == "[340,"* && "$(stored "[s.frame.w, s.frame.h]")" == "$size" ]] ||
    fail "the drag to $px,$py stored the size $(stored "[s.frame.w, s.frame.h]"), not $size"
done

echo "6. a settings.json nested a million levels deep gives the defaults"
stop_program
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
