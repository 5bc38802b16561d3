#!/usr/bin/env bash
# Measures the whole road under Xvfb in a D-Bus session (see tools/measure-road.mjs): start to
# first paint, memory of the process tree with the three windows open, and the delays from a
# Power.log line to the page and to the lobby-state push. Not a test: it prints figures.
#   tools/measure-road.sh [build-dir] [start runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QLM_BUILD_DIR=${1:-build} QLM_E2E_OUTPUT=build/test-output/measure-road
exec "$root/tests/e2e/run.sh" node tools/measure-road.mjs "${2:-5}"
