#!/usr/bin/env bash
# The console as a native Wayland client: weston with its headless backend (no display, no input devices)
# as the compositor, the console through Qt's wayland plugin against velquor-sim. First a profile without
# automatic login (the login dialog stays up), then one that logs in (the main window). The window titles the
# console gives its Wayland surfaces prove which windows it showed; weston's screenshooter photographs the
# output each time, and the photographs must differ from the empty desktop and from each other.
#
# Usage: tests/wayland/run.sh SIM_BINARY VELQUOR_BINARY WORK_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim=$1 console=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
source "$here/../../scripts/lib/console.sh"

source "$here/weston.sh"
command -v weston-screenshooter >/dev/null || { echo "weston-screenshooter is missing (Debian package weston)" >&2; exit 1; }

sim_pid=""
console_pid=""
cleanup() {
  velquor_stop_pid "$console_pid"
  velquor_stop_pid "$sim_pid"
  velquor_stop_pid "$WESTON_PID"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --debug lets a client take screenshots.
velquor_start_weston "$work" headless-backend.so --width=1440 --height=900 --debug || fail "no weston"
# Nothing of X11 may be used: the wayland plugin alone, without a fallback.
unset DISPLAY
export QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland
# Nor the machine's session bus: without one the hot keys are simply not offered.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
velquor_web_engine_env

shot() {
  local name=$1 before
  before=$(ls "$work/shots" 2>/dev/null | wc -l)
  mkdir -p "$work/shots"
  (cd "$work/shots" && timeout 20 weston-screenshooter) || fail "weston-screenshooter failed"
  local file
  file=$(ls -t "$work/shots"/wayland-screenshot-*.png 2>/dev/null | head -n1)
  [ -n "$file" ] && [ "$(ls "$work/shots" | wc -l)" -gt "$before" ] || fail "no screenshot for $name"
  mv "$file" "$work/$name.png"
}

# Waits up to $2 seconds until the console has titled a Wayland surface $1 (a fixed string).
wait_title() {
  local title=$1 seconds=$2
  for _ in $(seq 1 $((seconds * 5))); do
    grep -aqF "set_title(\"$title" "$work/console.out" 2>/dev/null && return 0
    kill -0 "$console_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

sleep 1
shot desktop

velquor_start_sim "$sim" "$work/sim.log" --bots 3 || fail "velquor-sim did not start"
sim_pid=$VELQUOR_SIM_PID

run_console() {
  # The client side of the Wayland protocol, to see the surfaces and their titles.
  WAYLAND_DEBUG=client "$console" >"$work/console.out" 2>&1 &
  console_pid=$!
}

# 1. The login dialog.
velquor_make_profile "$work/profile-login"
sed -i 's/AutoLogin=1/AutoLogin=0/' "$VELQUOR_HOME/velquor.ini"
run_console
wait_title "登录 VelQuor在线客服" 60 || fail "no login dialog; see $work/console.out"
sleep 2
shot login
grep -a "platform\|qt.qpa" "$work/console.out" | grep -v "^\[" | head -n 5
velquor_stop_pid "$console_pid"
console_pid=""

# 2. Logged in: the main window with the simulator's visitors.
velquor_make_profile "$work/profile-console"
run_console
wait_title "1001 - VelQuor在线客服" 90 || fail "no main window; see $work/console.out and $VELQUOR_HOME/velquor.dd"
sleep 6
shot console
kill -0 "$console_pid" 2>/dev/null || fail "the console ended; see $work/console.out"
grep -aq "wl_display@1.error" "$work/console.out" && fail "the compositor reported a protocol error"

# The photographs show something: each differs from the empty desktop and from the other.
for a in "desktop login" "desktop console" "login console"; do
  set -- $a
  cmp -s "$work/$1.png" "$work/$2.png" && fail "$1.png and $2.png are the same picture"
  if command -v compare >/dev/null; then
    # compare prints the count of differing pixels, in exponent form when it is large.
    diff=$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 | cut -d' ' -f1)
    awk -v d="$diff" 'BEGIN { exit !(d + 0 > 1000) }' || fail "$1.png and $2.png differ in only $diff pixels"
  fi
done
echo "screenshots: $work/login.png $work/console.png"
echo "PASS"
