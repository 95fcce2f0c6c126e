#!/usr/bin/env bash
# Runs the screen-reader check of the console (a11y_tree.py) under a time bound, on $DISPLAY or, without one,
# on an Xvfb with openbox of its own. The driver stops every process it started; the bound catches a driver
# that hangs in spite of its own limits.
#
# Usage: tests/a11y/run.sh SIM_BINARY VELQUOR_BINARY WORK_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim=$1 console=$2 work=$3
mkdir -p "$work"

display_started=""
if [ -z "${DISPLAY:-}" ]; then
  source "$here/../../scripts/lib/xvfb.sh"
  velquor_start_display
  display_started=1
fi
cleanup() {
  if [ -n "$display_started" ]; then velquor_stop_display; fi
}
trap cleanup EXIT
trap 'exit 1' TERM INT

# Debian's interpreter: pyatspi is a Debian package (python3-pyatspi), not on another python's path.
timeout --kill-after=10 "${VELQUOR_A11Y_BOUND:-240}" /usr/bin/python3 "$here/a11y_tree.py" "$sim" "$console" "$work"
