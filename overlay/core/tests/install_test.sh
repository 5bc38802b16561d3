#!/usr/bin/env bash
# `make install` into a temporary prefix: the desktop entry registers the program for qlm://
# links, and opening a connect link through the desktop (gio open) while the installed program
# runs hands the token to it; then uninstall leaves nothing of it behind.
#   install_test.sh BUILD_DIR
# Run it with a display and a D-Bus session bus without a credential store (as the real-program
# test), so that the token lands in settings.json.
set -euo pipefail

build=$(realpath "$1")
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qlm-install-XXXXXX")
prefix="$work/prefix"
mkdir -p "$work/run" && chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$prefix/share:/usr/share"
export LOCALAPPDATA="$work/local"
export NO_AT_BRIDGE=1  # nothing here reads the accessibility tree, and the bus has none
settings="$work/config/com.quillmoor.overlay/settings.json"
pid=

finish() {
  local status=$?
  [[ -n "$pid" ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  if [[ $status -ne 0 ]]; then
    for log in "$work"/*.log; do echo "--- $log"; grep -v -e dbus-daemon -e '^$' "$log" | tail -n 20 || true; done
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
desktop="$prefix/share/applications/com.quillmoor.overlay.desktop"
[[ -x "$prefix/bin/quillmoor" ]] || fail "the program was not installed"
[[ -f "$desktop" ]] || fail "the desktop entry was not installed"
grep -qx 'MimeType=x-scheme-handler/qlm;' "$desktop" || fail "the entry does not claim qlm:// links"
grep -qx "Exec=\"$prefix/bin/quillmoor\" %u" "$desktop" || fail "the entry does not start the installed program"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -q '^x-scheme-handler/qlm=com.quillmoor.overlay.desktop;' "$prefix/share/applications/mimeinfo.cache" ||
  fail "the desktop database does not know the qlm handler"

"$prefix/bin/quillmoor" >"$work/program.log" 2>&1 &
pid=$!
# Asked again until found: xdotool dies of an X error when a window goes away while it looks.
main_window=
for _ in $(seq 1 600); do
  main_window=$(xdotool search --onlyvisible --name '^Quillmoor$' 2>/dev/null || true)
  [[ -n "$main_window" ]] && break
  sleep 0.1
done
[[ -n "$main_window" ]] || fail "window main did not appear"

# The desktop starts the program for the link; that start hands it to the running one and ends.
timeout 60 gio open 'qlm://connect?token=from%2Bthe+desktop' >"$work/gio.log" 2>&1 || fail "gio could not open the link"
for _ in $(seq 1 300); do
  grep -q '"overlay_token": "from+the desktop"' "$settings" 2>/dev/null && break
  sleep 0.1
done
grep -q '"overlay_token": "from+the desktop"' "$settings" 2>/dev/null || fail "the link's token did not reach the program"
kill -0 "$pid" 2>/dev/null || fail "the running program ended"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# Uninstall, as make uninstall runs it on the install's list: the files go, the desktop database
# forgets the qlm handler, and nothing but that refreshed database is left in the prefix.
grep -qx "$desktop" "$build/install_manifest.txt" || fail "the install's list does not hold the desktop entry"
cmake -DMANIFEST="$build/install_manifest.txt" -P "$root/overlay/cmake/uninstall.cmake" >"$work/uninstall.log" ||
  fail "uninstall failed"
left=$(cd "$prefix" && find . -not -type d | sort)
[[ "$left" == "./share/applications/mimeinfo.cache" ]] || fail "uninstall left files behind: $left"
if grep -q -e qlm -e quillmoor "$prefix/share/applications/mimeinfo.cache"; then
  fail "the desktop database still knows the program"
fi
echo "all checks passed"
