# Sourced by the scripts that run the console against velquor-sim on loopback.

# velquor_configure_build DIR: configures DIR unless it already holds a build (which keeps its own settings).
velquor_configure_build() {
  [ -f "$1/CMakeCache.txt" ] && return 0
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:2}" >/dev/null
}

# velquor_make_profile DIR: a fresh profile in DIR whose operator (the simulator's 1001) is remembered and
# logged in automatically. Exports HOME, XDG_*, TMPDIR and VELQUOR_HOME so the console uses nothing of the
# caller's.
velquor_make_profile() {
  local profile=$1
  rm -rf "$profile"
  mkdir -p "$profile/app" "$profile/home/.config" "$profile/home/.local/share" "$profile/tmp"
  export HOME="$profile/home" XDG_CONFIG_HOME="$profile/home/.config" XDG_DATA_HOME="$profile/home/.local/share"
  export VELQUOR_HOME="$profile/app"
  # The console allows one instance per operator through a socket in the temporary folder: a folder of the
  # profile's own keeps this console apart from any other one of the same operator on the machine.
  export TMPDIR="$profile/tmp"
  # The console protects the password in the file at its first save.
  printf '[general]\r\nFirstRun=0\r\nRememberPass=1\r\nAutoLogin=1\r\nAutoLoginSite=demo\r\nAutoLoginUser=1001\r\nAutoLoginPass=demo123\r\n' \
    >"$VELQUOR_HOME/velquor.ini"
}

# velquor_start_sim BINARY LOG ARGS...: starts velquor-sim on loopback, on the first port of VELQUOR_SIM_PORTS
# (default "0": a free one) it can listen on. Sets VELQUOR_SIM_PID and VELQUOR_SIM_URL and exports
# VELQUOR_SERVER_URL for the console.
VELQUOR_SIM_PID=""
VELQUOR_SIM_URL=""
velquor_start_sim() {
  local binary=$1 log=$2 port
  shift 2
  VELQUOR_SIM_URL=""
  for port in ${VELQUOR_SIM_PORTS:-0}; do
    "$binary" --port "$port" "$@" >"$log" 2>&1 &
    VELQUOR_SIM_PID=$!
    for _ in $(seq 1 150); do
      VELQUOR_SIM_URL=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$log" | head -n1 || true)
      [ -n "$VELQUOR_SIM_URL" ] && break
      kill -0 "$VELQUOR_SIM_PID" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$VELQUOR_SIM_URL" ] && break
    wait "$VELQUOR_SIM_PID" 2>/dev/null || true
    VELQUOR_SIM_PID=""
  done
  if [ -z "$VELQUOR_SIM_URL" ]; then
    echo "velquor-sim did not start; see $log" >&2
    return 1
  fi
  export VELQUOR_SERVER_URL="$VELQUOR_SIM_URL"
}

# velquor_sim_control COMMAND JSON: a request to the simulator's control API; failures are ignored.
velquor_sim_control() {
  curl -s -m 5 -H 'Content-Type: application/json' -d "$2" "$VELQUOR_SIM_URL/_sim/$1" >/dev/null || true
}

# velquor_web_engine_env: what QtWebEngine needs in containers and on virtual displays.
velquor_web_engine_env() {
  export QTWEBENGINE_DISABLE_SANDBOX=${QTWEBENGINE_DISABLE_SANDBOX:-1}
  export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}
}

# velquor_stop_pid PID: stops a process this script started and waits for it (at most 10 s, then SIGKILL).
velquor_stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
