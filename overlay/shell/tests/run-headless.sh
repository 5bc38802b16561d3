#!/usr/bin/env bash
# Runs a command on its own Xvfb display inside its own D-Bus session, as the GTK tests need.
set -euo pipefail
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
