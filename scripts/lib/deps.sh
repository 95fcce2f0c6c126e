# Sourced by the scripts: installs the Debian packages of scripts/packages.txt that are missing.
velquor_install_deps() {
  local list missing=()
  list=$(grep -v -E '^\s*(#|$)' "$(dirname "${BASH_SOURCE[0]}")/../packages.txt")
  # "package:command" counts as there when the command is, whatever package brought it: a machine whose
  # Node.js comes with its own npm cannot take Debian's npm beside it.
  for p in $list; do
    if [[ $p == *:* ]]; then
      command -v "${p#*:}" >/dev/null && continue
      p=${p%%:*}
    fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "Missing Debian packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
