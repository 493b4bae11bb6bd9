#!/usr/bin/env bash
# Installs the Debian package on this machine, uses what it installed, and removes it again:
#   install_test.sh PACKAGE.deb
# Needs root and dpkg, man and desktop-file-validate; where lintian is installed, the package must
# also pass lintian --pedantic without an error or a warning. It refuses to run while updatedatabase is
# installed already, so it never replaces or removes a real installation. Runs of this test on one
# machine take turns (a lock below /run/lock), since dpkg admits one writer at a time.
set -euo pipefail
deb="$(realpath "$1")"
package=updatedatabase

fail() { echo "install test: FAILED: $*" >&2; exit 1; }
say() { echo "install test: $*" >&2; }

[[ $(id -u) -eq 0 ]] || fail "needs root"
for tool in dpkg dpkg-deb man desktop-file-validate flock; do
  command -v "$tool" >/dev/null || fail "needs $tool"
done

exec 9>/run/lock/updatedatabase-install-test.lock
flock 9

installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^[ih]i'; }
# A run that was killed while the package was installed leaves this mark, and its install is
# this test's to remove; any other install of the package belongs to someone else.
mark=/run/lock/updatedatabase-install-test.installed
if installed && [[ -e $mark ]]; then dpkg -r "$package" >/dev/null; fi
installed && fail "$package is installed on this machine already; remove it first (dpkg -r $package)"
rm -f "$mark"

# dpkg refuses to start while another dpkg or apt holds its lock: wait for it a while.
dpkg_retrying() {
  local out
  for _ in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    grep -q "lock" <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2
  return 1
}

# Every file and folder the package holds, as absolute paths.
mapfile -t contents < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^\.\?$')
version=$(dpkg-deb -f "$deb" Version)

# Folders that exist before the install stay; every other path of the package must go with it.
own=()
for p in "${contents[@]}"; do [[ -e $p ]] || own+=("$p"); done

say "dpkg -i $(basename "$deb")"
touch "$mark"
dpkg_retrying -i "$deb" >/dev/null || fail "dpkg -i"
cleanup() { if installed; then dpkg_retrying -r "$package" >/dev/null 2>&1 || true; fi; rm -f "$mark"; }
trap cleanup EXIT

pages=(/usr/share/man/man1/UpdateDatabase.1.gz /usr/share/man/man1/mdbtool.1.gz /usr/share/man/man1/objpreview.1.gz
       /usr/share/man/cs/man1/UpdateDatabase.1.gz)
doc=/usr/share/doc/updatedatabase
for p in /usr/bin/UpdateDatabase /usr/bin/mdbtool /usr/bin/objpreview /usr/share/applications/updatedatabase.desktop \
         /usr/share/icons/hicolor/scalable/apps/updatedatabase.svg "${pages[@]}" "$doc/README.md" "$doc/mdbtool.md" \
         "$doc/copyright" "$doc/changelog.gz"; do
  [[ -f $p ]] || fail "$p not installed"
done
# The user's README, not the developers' one of the source tree.
grep -q "Zálohy" "$doc/README.md" || fail "$doc/README.md is not the user's README"

# The programs run from /usr/bin with what the package's dependencies brought. Without a display
# variable, so that a program that does not know an option ends instead of opening a window.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$@"; }
if grep -qa -- --version /usr/bin/UpdateDatabase; then
  out=$(headless /usr/bin/UpdateDatabase --version) || fail "UpdateDatabase --version exited with $?"
  grep -qF "${version%%-*}" <<<"$out" || fail "UpdateDatabase --version printed '$out', not version ${version%%-*}"
else
  # A build without the option: six arguments are a bad command line, answered without a window.
  rc=0; headless /usr/bin/UpdateDatabase 1 2 3 4 5 6 2>/dev/null || rc=$?
  ((rc == 2)) || fail "UpdateDatabase with six arguments exited with $rc, not 2"
  say "this UpdateDatabase has no --version; it ran and rejected six arguments"
fi
if grep -qa -- --help /usr/bin/mdbtool; then
  out=$(headless /usr/bin/mdbtool --help) || fail "mdbtool --help exited with $?"
else
  out=$(headless /usr/bin/mdbtool 2>&1) && fail "mdbtool without arguments exited with 0"
  say "this mdbtool has no --help; it ran and printed its usage"
fi
headless /usr/bin/objpreview --help >/dev/null || fail "objpreview --help exited with $?"
for command in tables schema export check create insert delete; do
  grep -qw "$command" <<<"$out" || fail "mdbtool's usage does not name '$command'"
done

for page in "${pages[@]}"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man --warnings -l $page: $warnings"
  heading=NAME
  [[ $page == */cs/* ]] && heading=JMÉNO
  LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | grep -q "^$heading" || fail "$page shows no $heading"
done
# man finds the Czech page under a Czech locale, the English one otherwise.
if locale -a 2>/dev/null | grep -qi '^cs_CZ\.utf-\?8$'; then
  LC_ALL=cs_CZ.UTF-8 man -w UpdateDatabase | grep -q /cs/ || fail "man under cs_CZ does not find the Czech page"
fi
LC_ALL=C.UTF-8 man -w UpdateDatabase | grep -q '/man1/UpdateDatabase' || fail "man does not find UpdateDatabase(1)"

# Debian's checks of the package, where lintian is installed: no error and no warning.
if command -v lintian >/dev/null; then
  say "lintian --pedantic $(basename "$deb")"
  findings=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [[ -z $findings ]] || fail "lintian: $findings"
else
  say "lintian not installed: the package's Debian checks skipped"
fi
desktop-file-validate /usr/share/applications/updatedatabase.desktop || fail "desktop-file-validate"
grep -q '^Exec=UpdateDatabase$' /usr/share/applications/updatedatabase.desktop || fail "the menu entry runs no UpdateDatabase"

say "dpkg -r $package"
dpkg_retrying -r "$package" >/dev/null || fail "dpkg -r"
trap - EXIT
rm -f "$mark"
installed && fail "$package still installed after dpkg -r"
status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
[[ -z $status || $status == un* || $status == pn* ]] || fail "dpkg still records $package as '$status'"
left=()
for p in "${own[@]}"; do [[ -e $p ]] && left+=("$p"); done
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
say "passed: installed $package $version, ran the three programs, read the ${#pages[@]} manual pages, validated the menu entry, removed it (${#own[@]} paths gone)"
