#!/usr/bin/env bash
# The two Debian packages, made by CPack from this build tree: their contents and control
# fields, the packaged programs run from an extracted root (usage and --version only, never on
# a device), the example built against the extracted development package, lintian, and the
# tools package installed, enabled, removed and purged in a scratch root with its maintainer
# scripts, leaving nothing behind.
set -euo pipefail

service=
extras=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --libdir) libdir=$2 ;;
    --version) version=$2 ;;
    --example) example=$2 ;;
    --service) service=$2 ;;
    --expect) extras+=("$2") ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

for tool in cpack dpkg-deb lintian; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (tools/install-deps.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
tools_deb=$work/out/morrowkeep_${version}_${arch}.deb
dev_deb=$work/out/morrowkeep-dev_${version}_${arch}.deb
for deb in "$tools_deb" "$dev_deb"; do
  [ -f "$deb" ] || { fail "not made: ${deb##*/}"; ls "$work/out"; exit 1; }
  echo "${deb##*/}: $(stat -c %s "$deb") bytes"
done
ls "$work/out"/*.deb | grep -v -e "/morrowkeep_${version}_" -e "/morrowkeep-dev_${version}_" && fail "unexpected packages"

# Contents: path and mode of every file, owner root.
contents() { dpkg-deb -c "$1" | awk '{ sub(/^\./, "", $6); print $1, $2, $6 }'; }
contents "$tools_deb" >"$work/tools.list"
contents "$dev_deb" >"$work/dev.list"
if grep -v ' root/root ' "$work/tools.list" "$work/dev.list"; then fail "files not owned by root"; fi
has() {
  local list=$1 mode=$2 path=$3
  grep -qx -- "$mode root/root $path" "$work/$list.list" || fail "$list package: no $mode $path"
}
has tools -rwxr-xr-x /usr/sbin/morrowkeep
has tools -rw-r--r-- /usr/share/man/man8/morrowkeep.8.gz
has tools -rw-r--r-- /usr/share/bash-completion/completions/morrowkeep
has tools -rw-r--r-- /lib/systemd/system/morrowkeep-status.service
has tools -rw-r--r-- /lib/systemd/system/morrowkeep-status.timer
has tools -rw-r--r-- /usr/share/doc/morrowkeep/examples/morrowkeep-status.default
has tools -rw-r--r-- /usr/share/doc/morrowkeep/copyright
has tools -rw-r--r-- /usr/share/doc/morrowkeep/changelog.gz
has tools -rw-r--r-- /etc/default/morrowkeep-status
# The service command's files, as far as this tree has them.
for path in "${extras[@]}"; do
  case $path in
    */sbin/*) has tools -rwxr-xr-x "$path" ;;
    *) has tools -rw-r--r-- "$path" ;;
  esac
done
has dev -rw-r--r-- /usr/include/morrowkeep/device/identify.h
has dev -rw-r--r-- /usr/include/morrowkeep/sys/sys.h
has dev -rw-r--r-- /usr/$libdir/libmorrowkeep.a
# The public headers only, and one archive of the library's own name.
for internal in device/sat.h device/ata_outcome.h erase/progress_bar.h inifile/ini_load.h firmware/pieces.h sys/retry_io.h; do
  if grep -q " /usr/include/morrowkeep/$internal\$" "$work/dev.list"; then fail "dev package: internal header $internal"; fi
done
if grep -E ' /usr/[^ ]*/lib[^/ ]*\.a$' "$work/dev.list" | grep -v " /usr/$libdir/libmorrowkeep.a\$"; then
  fail "dev package: an archive other than libmorrowkeep.a"
fi
has dev -rw-r--r-- /usr/$libdir/pkgconfig/morrowkeep.pc
has dev -rw-r--r-- /usr/$libdir/cmake/Morrowkeep/MorrowkeepConfig.cmake
has dev -rw-r--r-- /usr/$libdir/cmake/Morrowkeep/MorrowkeepTargets.cmake
has dev -rw-r--r-- /usr/share/doc/morrowkeep-dev/copyright
has dev -rw-r--r-- /usr/share/doc/morrowkeep-dev/changelog.gz
# Nothing test-only or dangerous.
if grep -e power -e sim -e static "$work/tools.list" "$work/dev.list" ||
  grep '/etc/' "$work/tools.list" "$work/dev.list" | grep -v -x -e '.* /etc/' -e '.* /etc/default/' \
    -e '.* /etc/default/morrowkeep-status'; then
  fail "a file that no package should hold"
fi
if grep -e '/usr/sbin' -e '/lib/systemd' "$work/dev.list"; then fail "programs in the development package"; fi
if grep -e '/usr/include' -e '\.a$' "$work/tools.list"; then fail "development files in the tools package"; fi

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$tools_deb" Package)" = morrowkeep ] || fail "tools package name: $(field "$tools_deb" Package)"
[ "$(field "$dev_deb" Package)" = morrowkeep-dev ] || fail "dev package name: $(field "$dev_deb" Package)"
[ "$(field "$tools_deb" Version)" = "$version" ] || fail "version: $(field "$tools_deb" Version)"
field "$tools_deb" Depends | grep -q 'libc6' || fail "the tools package does not depend on libc6: $(field "$tools_deb" Depends)"
zcat <(dpkg-deb --fsys-tarfile "$tools_deb" | tar -xO ./usr/share/doc/morrowkeep/changelog.gz) | head -1 |
  grep -q "^morrowkeep ($version)" || fail "the changelog's first entry is not $version"
maintainer=$(field "$tools_deb" Maintainer)
echo "Maintainer: $maintainer"
[ -n "$maintainer" ] && [ "$(field "$dev_deb" Maintainer)" = "$maintainer" ] || fail "Maintainer fields differ or are empty"

# The maintainer scripts and the conffile.
dpkg-deb -e "$tools_deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no $script"
  sh -n "$work/control/$script" || fail "$script: syntax"
done
[ "$(cat "$work/control/conffiles")" = /etc/default/morrowkeep-status ] ||
  fail "conffiles: $(cat "$work/control/conffiles" 2>&1)"
[ ! -e "$work/control/preinst" ] || fail "a preinst nobody asked for"

# The packaged programs from an extracted root: usage with wrong arguments, --version. The
# utility with a single argument stops at the argument check (exit 2) before it opens anything.
root=$work/root
dpkg-deb -x "$tools_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
status=0
out=$("$root/usr/sbin/morrowkeep" --version 2>&1) || status=$?
[ $status = 2 ] || fail "packaged morrowkeep with one argument: exit $status (expected 2)"
# The utility's banner is its own fixed text, whatever the package's version.
grep -q "Morrowkeep utility version 1.0.0.5 " <<<"$out" || fail "packaged morrowkeep banner: $out"
file -b "$root/usr/sbin/morrowkeep" | grep -q 'not stripped' && fail "packaged morrowkeep is not stripped"
if [ -n "$service" ]; then
  status=0
  out=$("$root/usr/sbin/morrowkeep-service" --version 2>&1) || status=$?
  [ $status = 0 ] || fail "packaged morrowkeep-service --version: exit $status: $out"
  echo "morrowkeep-service --version: $out"
  [ "$out" = "morrowkeep-service $version" ] || fail "morrowkeep-service --version is not the package's $version"
fi

# The unit runs the program where the package put it; the defaults file sets nothing, so the
# service's own choice applies; the copyright file is machine-readable and names the licence.
grep -q '^ExecStart=.* /usr/sbin/morrowkeep-service status ' "$root/lib/systemd/system/morrowkeep-status.service" ||
  fail "the unit does not run /usr/sbin/morrowkeep-service: $(grep ExecStart "$root/lib/systemd/system/morrowkeep-status.service")"
if grep -v -e '^#' -e '^$' "$root/etc/default/morrowkeep-status"; then fail "the defaults file sets something"; fi
grep -q '^#MORROWKEEP_DEVICES=' "$root/etc/default/morrowkeep-status" || fail "the defaults file does not show MORROWKEEP_DEVICES"
# Every page the units' Documentation= names is packaged, and together they tell the timer, its
# settings file and variable, every metric the packaged service writes and every packaged alert.
pages=$(sed -n 's/^Documentation=//p' "$root"/lib/systemd/system/morrowkeep-status.* | tr ' ' '\n' | sort -u)
[ -n "$pages" ] || fail "the units name no documentation"
manuals=
for page in $pages; do
  name=${page#man:} section=${page##*\(}
  file=$root/usr/share/man/man${section%\)}/${name%%\(*}.${section%\)}.gz
  if [ -f "$file" ]; then
    manuals+=$(zcat "$file" | sed 's/\\f[BIRP]//g; s/\\-/-/g')$'\n'
  else
    fail "the units name $page, which the package does not hold"
  fi
done
words=(morrowkeep-status.timer /etc/default/morrowkeep-status MORROWKEEP_DEVICES /dev/disk/by-id)
rules_file=$root/usr/share/doc/morrowkeep/examples/morrowkeep.rules.yml
[ -f "$rules_file" ] && words+=($(sed -n 's/^ *- alert: *//p' "$rules_file"))
[ -n "$service" ] && words+=($(strings "$root/usr/sbin/morrowkeep-service" | grep -o '^morrowkeep_[a-z_]*' | sort -u))
for word in "${words[@]}"; do
  grep -qF -- "$word" <<<"$manuals" || fail "the units' documentation never mentions $word"
done
for package in morrowkeep morrowkeep-dev; do
  copyright=$root/usr/share/doc/$package/copyright
  head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: copyright is not in the machine-readable format"
  grep -q '^License: Apache-2.0$' "$copyright" || fail "$package: copyright names no Apache-2.0 licence"
done

# The development package is enough to build the example.
export PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig
c++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags morrowkeep) "$example" $(pkg-config --libs morrowkeep) \
  -o "$work/identify_smart" || fail "the example does not build against the development package"

# lintian: no error. Its whole output goes to the log for the record.
lintian -I --pedantic "$tools_deb" "$dev_deb" >"$work/lintian.out" 2>&1 || true
echo "lintian:"
sed 's/^/  /' "$work/lintian.out"
if grep -q '^E: ' "$work/lintian.out"; then fail "lintian reports errors"; fi

# Install, enable, remove, purge in a scratch root with its own dpkg database. The maintainer
# scripts run outside a chroot with DPKG_ROOT set, which deb-systemd-helper honours and which keeps
# them from touching this machine's systemd. The enabling is the administrator's, as systemctl
# makes it.
lifecycle() {
  local sroot=$work/sroot
  mkdir -p "$sroot/var/lib/dpkg/info" "$sroot/var/lib/dpkg/updates" "$sroot/var/lib/dpkg/triggers"
  touch "$sroot/var/lib/dpkg/status" "$sroot/var/lib/dpkg/available"
  # The folders a Debian system with systemd has, which other packages own.
  mkdir -p "$sroot/etc/default" "$sroot/etc/systemd/system" "$sroot/var/lib/systemd"
  # The node exporter's textfile folder, with another collector's file that must stay.
  local textfiles=$sroot/var/lib/prometheus/node-exporter
  mkdir -p "$textfiles"
  echo 'other_metric 1' >"$textfiles/other.prom"
  tree() { (cd "$sroot" && find . -path ./var/lib/dpkg -prune -o -mindepth 1 -printf '%y %p %l\n' | sort); }
  tree >"$work/before.tree"
  run() {
    echo "\$ $*"
    "$@" 2>&1 | sed 's/^/  /'
    return "${PIPESTATUS[0]}"
  }
  dpkg_root() {
    run dpkg --root="$sroot" --force-script-chrootless --force-depends --log=/dev/null "$@"
  }
  state() { dpkg-query --admindir="$sroot/var/lib/dpkg" -W -f='${db:Status-Abbrev}' morrowkeep 2>/dev/null | tr -d ' '; }
  local wants=$sroot/etc/systemd/system/timers.target.wants/morrowkeep-status.timer
  local mask=$sroot/etc/systemd/system/morrowkeep-status.timer

  echo "install, enable, remove, purge in a scratch root:"
  dpkg_root -i "$tools_deb" || fail "dpkg -i failed"
  [ "$(state)" = ii ] || fail "after install: state $(state)"
  [ -f "$sroot/usr/sbin/morrowkeep-service" ] || fail "after install: no /usr/sbin/morrowkeep-service"
  [ -e "$wants" ] || [ -L "$wants" ] && fail "after install: the timer is enabled"
  dpkg-query --admindir="$sroot/var/lib/dpkg" -W -f='${Conffiles}\n' morrowkeep | grep -q '/etc/default/morrowkeep-status ' ||
    fail "after install: /etc/default/morrowkeep-status is not a conffile"

  if command -v systemctl >/dev/null; then
    run systemctl --root="$sroot" enable morrowkeep-status.timer || fail "systemctl enable failed"
  else
    echo "\$ ln -s /lib/systemd/system/morrowkeep-status.timer /etc/systemd/system/timers.target.wants/ (no systemctl here)"
    mkdir -p "${wants%/*}" && ln -s /lib/systemd/system/morrowkeep-status.timer "$wants"
  fi
  [ -L "$wants" ] || fail "after enable: no $wants"

  # The timer's last run left its metrics; remove takes them away, so that the exporter stops
  # serving values nobody updates any more.
  echo 'morrowkeep_scrape_success 1' >"$textfiles/morrowkeep.prom"
  dpkg_root --remove morrowkeep || fail "dpkg --remove failed"
  [ ! -e "$textfiles/morrowkeep.prom" ] || fail "after remove: morrowkeep.prom is still there"
  [ -f "$textfiles/other.prom" ] || fail "after remove: another collector's file went"
  [ "$(state)" = rc ] || fail "after remove: state $(state)"
  [ ! -e "$sroot/lib/systemd/system/morrowkeep-status.timer" ] || fail "after remove: the timer's unit is still there"
  [ "$(readlink "$mask")" = /dev/null ] || fail "after remove: the timer is not masked"
  [ -f "$sroot/etc/default/morrowkeep-status" ] || fail "after remove: the conffile went (purge takes it)"
  echo "after remove:"
  { diff "$work/before.tree" <(tree) || true; } | sed -n 's/^> /  left until purge: /p'

  # A file written while the package was removed but not purged (by hand, a copy of the unit)
  # goes with purge.
  echo 'morrowkeep_scrape_success 1' >"$textfiles/morrowkeep.prom"
  dpkg_root --purge morrowkeep || fail "dpkg --purge failed"
  [ ! -e "$textfiles/morrowkeep.prom" ] || fail "after purge: morrowkeep.prom is still there"
  [ -z "$(state)" ] || [ "$(state)" = un ] || fail "after purge: state $(state)"
  # Folders that were there before may go with the package (no other package owns them here).
  tree | comm -13 "$work/before.tree" - >"$work/purge.left"
  if [ -s "$work/purge.left" ]; then
    fail "after purge, left behind:"
    sed 's/^/  /' "$work/purge.left"
  else
    echo "after purge: nothing left behind"
  fi
}
if [ "$(id -u)" != 0 ]; then
  echo "SKIP (install, enable, remove, purge): dpkg into a scratch root needs root"
elif ! command -v deb-systemd-helper >/dev/null; then
  fail "deb-systemd-helper is missing (init-system-helpers; tools/install-deps.sh installs it)"
else
  lifecycle
fi

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
