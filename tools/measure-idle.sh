#!/usr/bin/env bash
# Measures the program at rest under Xvfb in a D-Bus session (see tools/measure-idle.mjs): the
# idle CPU of its whole process tree with the idle pill and with a lobby showing, the memory (PSS)
# of the tree with one and with three windows, and the fresh paints of a game. Not a test: it
# prints figures.
#   tools/measure-idle.sh [build-dir] [idle seconds] [ms between the game's lines, 0: in bursts]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QLM_BUILD_DIR=${1:-build} QLM_E2E_OUTPUT=build/test-output/measure-idle
exec "$root/tests/e2e/run.sh" node tools/measure-idle.mjs "${2:-30}" "${3:-0}"
