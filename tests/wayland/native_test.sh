#!/usr/bin/env bash
# Runs a Qt test binary as a native Wayland client of a weston nested in an X display of its own (weston's
# X11 backend: unlike the headless one it has a seat, so the Wayland clipboard and keyboard focus work). Not
# the shared test display: weston's window there would take the focus from other tests' windows.
#
# Usage: tests/wayland/native_test.sh WORK_DIR TEST_BINARY [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
shift
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
source "$here/../../scripts/lib/console.sh"
source "$here/weston.sh"

source "$here/../../scripts/lib/xvfb.sh"
velquor_start_display >/dev/null || exit 1
cleanup() {
  velquor_stop_pid "$WESTON_PID"
  velquor_stop_display
}
trap cleanup EXIT

velquor_start_weston "$work" x11-backend.so --width=1024 --height=768 || exit 1
command -v wl-paste >/dev/null || { echo "wl-paste is missing (Debian package wl-clipboard)" >&2; exit 1; }
# The test's Qt must not reach the X display behind weston.
env -u DISPLAY QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland "$@" -platform wayland
