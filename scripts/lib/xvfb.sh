# Sourced by the scripts: starts Xvfb with openbox on a free display unless one is given.
# Sets DISPLAY; the caller's EXIT trap calls velquor_stop_display.
VELQUOR_XVFB_PID=""
VELQUOR_WM_PID=""
velquor_start_display() {
  local geometry=${1:-1440x900x24} n
  for n in $(seq 90 140); do
    # A lock whose server is gone (killed, or a machine reused) does not hold its number: its files go, or
    # enough of them would leave no display to start.
    local owner=""
    [ -e "/tmp/.X$n-lock" ] && owner=$(tr -dc '0-9' <"/tmp/.X$n-lock" 2>/dev/null || true)
    if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
      rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    fi
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp >/dev/null 2>&1 &
    VELQUOR_XVFB_PID=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$VELQUOR_XVFB_PID" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      openbox >/dev/null 2>&1 &
      VELQUOR_WM_PID=$!
      return 0
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}
velquor_stop_display() {
  # Either may have ended already. Under set -e a failed kill as the last step of a list would end the
  # caller's EXIT trap, and with it a run that did all its work, with status 1.
  if [ -n "$VELQUOR_WM_PID" ]; then kill "$VELQUOR_WM_PID" 2>/dev/null || true; fi
  if [ -n "$VELQUOR_XVFB_PID" ]; then kill "$VELQUOR_XVFB_PID" 2>/dev/null || true; fi
  VELQUOR_WM_PID=""
  VELQUOR_XVFB_PID=""
  return 0
}
