#!/usr/bin/env bash
# Runs the black-box console test: installs playwright-core once into the work folder (npm ci from the
# committed lock file, never a browser download), then runs the Node driver under a time bound. Whatever
# happens, every process the driver started is stopped before this script returns.
#
# Usage: tests/e2e/run.sh SIM_BINARY VELQUOR_BINARY WORK_DIR [DRIVER]
# DRIVER is the Node script in this folder (console_e2e.js when not given); a driver that does not load
# playwright-core needs no npm install.
# Uses $DISPLAY; without one it starts Xvfb with openbox for its own run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim=$1 console=$2 work=$3 driver=${4:-console_e2e.js}
mkdir -p "$work"
work=$(cd "$work" && pwd)

node_dir="$work/node"
mkdir -p "$node_dir"
# npm ci only when the driver needs playwright-core and the lock file changed since the last install.
if grep -q "require('playwright-core')" "$here/$driver" &&
  { ! cmp -s "$here/package-lock.json" "$node_dir/package-lock.json" || [ ! -d "$node_dir/node_modules/playwright-core" ]; }; then
  cp "$here/package.json" "$here/package-lock.json" "$node_dir/"
  echo "npm ci (playwright-core) in $node_dir"
  if ! (cd "$node_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout 120 npm ci --no-audit --no-fund --loglevel=error); then
    rm -f "$node_dir/package-lock.json"
    echo "npm ci failed" >&2
    exit 1
  fi
fi

display_started=""
if [ -z "${DISPLAY:-}" ]; then
  source "$here/../../scripts/lib/xvfb.sh"
  velquor_start_display
  display_started=1
fi

pids="$work/pids"
: >"$pids"
node_pid=""
# Stops what is left: the driver's own children (each in its own process group) and the driver.
cleanup() {
  local p
  if [ -n "$node_pid" ] && kill -0 "$node_pid" 2>/dev/null; then kill -TERM "$node_pid" 2>/dev/null || true; sleep 3; fi
  while read -r p; do
    [ -n "$p" ] || continue
    kill -TERM -- "-$p" 2>/dev/null || true
  done <"$pids"
  sleep 0.5
  while read -r p; do
    [ -n "$p" ] || continue
    kill -KILL -- "-$p" 2>/dev/null || true
  done <"$pids"
  if [ -n "$node_pid" ]; then kill -KILL "$node_pid" 2>/dev/null || true; fi
  if [ -n "$display_started" ]; then velquor_stop_display; fi
}
trap cleanup EXIT
trap 'exit 1' TERM INT

export NODE_PATH="$node_dir/node_modules"
export VELQUOR_E2E_PIDS="$pids"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
# The driver bounds itself; the outer bound only catches a driver that hangs in spite of that.
timeout --kill-after=10 "${VELQUOR_E2E_BOUND:-270}" node "$here/$driver" "$sim" "$console" "$work/run" &
node_pid=$!
wait "$node_pid"
rc=$?
node_pid=""
exit $rc
