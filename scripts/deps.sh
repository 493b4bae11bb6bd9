# The one install routine: installs the Debian packages of scripts/packages.txt that are missing
# (Debian 12, as root; otherwise it names them and exits). Sourced by scripts/test, scripts/demo
# and scripts/package, so POSIX sh. The caller sets UPDB_SCRIPTS to the scripts folder.
install_missing_packages() {
  missing=""
  for p in $(cat "$UPDB_SCRIPTS/packages.txt"); do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $p"
    fi
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing Debian packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  echo "== installing:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
}
