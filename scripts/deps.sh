# Sourced by scripts/demo: installs the Debian packages of scripts/packages.txt that are missing.
install_missing_packages() {
  local root missing=() p
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  for p in $(cat "$root/packages.txt"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
      echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
      exit 1
    fi
    echo "== installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
