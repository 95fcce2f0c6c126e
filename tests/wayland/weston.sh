# Sourced by the Wayland runs: a weston of the run's own.

# velquor_start_weston WORK BACKEND [ARGS...]: starts weston with BACKEND (headless-backend.so: no display
# and no input devices; x11-backend.so: a window on $DISPLAY, with a seat, so clipboard and focus work) and a
# private runtime folder under WORK. Sets WESTON_PID; exports XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
WESTON_PID=""
velquor_start_weston() {
  local work=$1 backend=$2 socket="velquor-wl-$$"
  shift 2
  command -v weston >/dev/null || { echo "weston is missing (Debian package weston)" >&2; return 1; }
  mkdir -p "$work/runtime"
  chmod 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime"
  # pixman: a machine without a GPU.
  weston --backend="$backend" --use-pixman --socket="$socket" --idle-time=0 --log="$work/weston.log" "$@" \
    >"$work/weston.out" 2>&1 &
  WESTON_PID=$!
  for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$WESTON_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
    echo "weston did not start; see $work/weston.log" >&2
    return 1
  fi
  export WAYLAND_DISPLAY="$socket"
}
