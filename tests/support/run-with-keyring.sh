#!/usr/bin/env bash
# Runs a command in a session with a given credential store, in fresh private folders so that
# no real keyring is read or written and parallel runs do not meet:
#   unlocked    a D-Bus session with gnome-keyring-daemon started and its login keyring unlocked
#   locked      a D-Bus session with gnome-keyring-daemon running and no unlocked keyring
#   prompt      as locked, but keeping DISPLAY: writing opens a password prompt that nobody
#               answers (run it under xvfb-run)
#   no-service  a D-Bus session that can start no service, so nothing provides the Secret Service
#   no-bus      no D-Bus session bus at all
# Usage: run-with-keyring.sh MODE COMMAND [ARGS...]
set -euo pipefail

mode=$1
shift

home=$(mktemp -d "${TMPDIR:-/tmp}/qlm-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
chmod 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
       XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run
[[ "$mode" == prompt ]] || unset DISPLAY
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

case "$mode" in
  unlocked)
    # The daemon ends with the session bus.
    dbus-run-session -- bash -c '
      eval "$(printf "test" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
      exec "$@"' bash "$@"
    ;;
  locked | prompt)
    dbus-run-session -- bash -c '
      gnome-keyring-daemon --start --components=secrets >/dev/null
      exec "$@"' bash "$@"
    ;;
  no-service)
    # The standard session configuration always searches /usr/share for services.
    printf '%s\n' \
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"' \
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' \
      '<busconfig>' \
      '  <type>session</type>' \
      "  <listen>unix:dir=$home/run</listen>" \
      '  <auth>EXTERNAL</auth>' \
      '  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>' \
      '</busconfig>' >"$home/bus.conf"
    dbus-run-session --config-file="$home/bus.conf" -- "$@"
    ;;
  no-bus)
    unset DBUS_SESSION_BUS_ADDRESS
    "$@"
    ;;
  *)
    echo "run-with-keyring.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
