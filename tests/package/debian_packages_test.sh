#!/usr/bin/env bash
# The two Debian packages, made by CPack from this build tree: their contents and control
# fields, the packaged programs run from an extracted root (usage and --version only, never on
# a device), the example built against the extracted development package, and lintian.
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
# The service command's files, as far as this tree has them.
for path in "${extras[@]}"; do
  case $path in
    */sbin/*) has tools -rwxr-xr-x "$path" ;;
    *) has tools -rw-r--r-- "$path" ;;
  esac
done
has dev -rw-r--r-- /usr/include/morrowkeep/device/identify.h
has dev -rw-r--r-- /usr/include/morrowkeep/sys/sys.h
has dev -rw-r--r-- /usr/$libdir/libmk_sys_linux_io.a
has dev -rw-r--r-- /usr/$libdir/libmk_sys_linux_host.a
has dev -rw-r--r-- /usr/$libdir/pkgconfig/morrowkeep.pc
has dev -rw-r--r-- /usr/$libdir/cmake/Morrowkeep/MorrowkeepConfig.cmake
has dev -rw-r--r-- /usr/$libdir/cmake/Morrowkeep/MorrowkeepTargets.cmake
has dev -rw-r--r-- /usr/share/doc/morrowkeep-dev/copyright
has dev -rw-r--r-- /usr/share/doc/morrowkeep-dev/changelog.gz
# Nothing test-only or dangerous.
if grep -e power -e sim -e static -e '/etc/' "$work/tools.list" "$work/dev.list"; then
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

# The packaged programs from an extracted root: usage with wrong arguments, --version. The
# utility with a single argument stops at the argument check (exit 2) before it opens anything.
root=$work/root
dpkg-deb -x "$tools_deb" "$root"
dpkg-deb -x "$dev_deb" "$root"
status=0
out=$("$root/usr/sbin/morrowkeep" --version 2>&1) || status=$?
[ $status = 2 ] || fail "packaged morrowkeep with one argument: exit $status (expected 2)"
grep -q "Morrowkeep utility version $version" <<<"$out" || fail "packaged morrowkeep banner: $out"
file -b "$root/usr/sbin/morrowkeep" | grep -q 'not stripped' && fail "packaged morrowkeep is not stripped"
if [ -n "$service" ]; then
  status=0
  out=$("$root/usr/sbin/morrowkeep-service" --version 2>&1) || status=$?
  [ $status = 0 ] || fail "packaged morrowkeep-service --version: exit $status: $out"
  echo "morrowkeep-service --version: $out"
fi

# The development package is enough to build the example.
export PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig
c++ -std=c++17 -Wall -Wextra -Werror $(pkg-config --cflags morrowkeep) "$example" $(pkg-config --libs morrowkeep) \
  -o "$work/identify_smart" || fail "the example does not build against the development package"

# lintian: no error. Its whole output goes to the log for the record.
lintian -I --pedantic "$tools_deb" "$dev_deb" >"$work/lintian.out" 2>&1 || true
echo "lintian:"
sed 's/^/  /' "$work/lintian.out"
if grep -q '^E: ' "$work/lintian.out"; then fail "lintian reports errors"; fi

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
