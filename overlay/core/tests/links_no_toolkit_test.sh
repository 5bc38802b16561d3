#!/bin/sh
# Fails when one of the given programs needs a toolkit library: only the program itself picks the
# toolkit, so that the core's tests run without one.
status=0
for program in "$@"; do
  if ! dynamic=$(readelf -d "$program"); then
    echo "$program cannot be read"
    status=1
    continue
  fi
  toolkit=$(echo "$dynamic" | grep NEEDED |
            grep -Ei 'gtk|gdk|webkit|javascriptcore|soup|keybinder|appindicator|libX11|secret')
  if [ -n "$toolkit" ]; then
    echo "$program needs a toolkit library:"
    echo "$toolkit"
    status=1
  fi
done
exit $status
