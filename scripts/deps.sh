# Debian packages the project builds, tests and runs with; sourced by scripts/test and scripts/demo.
UPDB_PACKAGES=(
  cmake g++ ninja-build pkg-config bc
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev qt6-base-dev libassimp-dev
  mdbtools assimp-testmodels
  xvfb xauth imagemagick python3
  clang libclang-rt-14-dev
)

# Installs the packages that are missing (as root, through apt-get); does nothing when all are there.
install_missing_packages() {
  local missing=()
  for p in "${UPDB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "== installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}
