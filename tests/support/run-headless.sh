#!/usr/bin/env bash
# Runs a command on its own Xvfb display inside its own D-Bus session, as the GTK shell tests, the
# end-to-end tests, the headless demo and the measurements need.
#   run-headless.sh COMMAND [ARGS...]
# The command's output is its own. The session's daemons (the bus and what it starts on demand:
# the keyring, the accessibility bus and registry) print notices that read like failures and
# are none here: running as root without the right to raise the fd limit, activations, the
# keyring finding no daemon to join. Those lines are dropped; any other line of theirs is kept.
set -euo pipefail

exec 3>&1 4>&2
exec dbus-run-session -- bash -c 'exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@" 1>&3 2>&4 3>&- 4>&-' \
  bash "$@" \
  2> >(exec 3>&- 4>&-; sed -u \
    -e 's/discover_other_daemon: [0-9]*//' \
    -e '/Failed to set fd limit to [0-9]*: Operation not permitted/d' \
    -e '/Activating service name=/d' \
    -e '/Successfully activated service/d' \
    -e '/couldn.t access control socket: .*keyring.*No such file or directory/d' \
    -e '/^GNOME_KEYRING_CONTROL=/d' \
    -e '/SpiRegistry daemon is running with well-known name/d' \
    -e '/^$/d' >&2) 1>&2
