#!/usr/bin/env bash
# Runs the end-to-end tests (or, with arguments, any command) as a user's desktop would run the
# program: its own Xvfb display, its own D-Bus session with an unlocked keyring for the overlay
# token and a tray host, and private folders so that no real keyring or settings are read or
# written.
#   tests/e2e/run.sh                   node --test tests/e2e/
#   QLM_BUILD_DIR=build-x tests/e2e/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if [[ "${QLM_E2E_INNER:-}" == 1 ]]; then
  # Inside the session: the keyring daemon ends with the session bus.
  eval "$(printf 'e2e' | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  # A tray host, as a desktop's panel is one; it too ends with the session bus. The tests start
  # once it serves, so that no start finds the tray missing.
  served=$(mktemp)
  /usr/bin/python3 "$root/tests/e2e/lib/tray_host.py" serve >"$served" &
  for _ in $(seq 1 600); do grep -q '^serving' "$served" && break; sleep 0.05; done
  grep -q '^serving' "$served" || { echo "the tray host did not start" >&2; exit 1; }
  rm -f "$served"
  cd "$root"
  if [[ $# -gt 0 ]]; then exec "$@"; fi
  # One file at a time: files share the display, the hotkey and the single-instance bus name.
  # WebKitGTK's web process can crash in its own accessibility service (a null read while it
  # answers a new reader's first request for the whole tree). The harness keeps one reader per
  # file, so this should not happen; a file that still fails after a crash the test did not cause
  # (the harness says so) runs once more, and the runner says that too.
  failed=0
  for file in tests/e2e/*.test.mjs; do
    # Each file starts as a user who never connected an account: a token an earlier file left in
    # the session's keyring would make a link to another account ask first.
    /usr/bin/python3 "$root/tests/e2e/lib/keyring.py" com.quillmoor.overlay --clear
    out=$(mktemp)
    if node --test --test-reporter=spec "$file" 2>&1 | tee "$out"; then rm -f "$out"; continue; fi
    if grep -q "a web process of the program crashed on its own" "$out"; then
      echo "$file: failed after a web process crash; running it once more (rerun fired)"
      /usr/bin/python3 "$root/tests/e2e/lib/keyring.py" com.quillmoor.overlay --clear
      node --test --test-reporter=spec "$file" || failed=1
    else
      failed=1
    fi
    rm -f "$out"
  done
  exit "$failed"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/qlm-e2e-session-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
chmod 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
       XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run QLM_E2E_INNER=1
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK NO_AT_BRIDGE
"$root/tests/support/run-headless.sh" "$0" "$@"
