#!/usr/bin/env bash
# The maintenance library as a program outside the tree sees it: installed with cmake --install
# into a DESTDIR, the example program is built once through pkg-config and once through
# find_package(Morrowkeep), then run on simulated drives (its object linked with the simulated
# seam of the build tree) and, as installed, only with wrong arguments: never on a real drive.
# The umbrella header <morrowkeep/morrowkeep.h> includes every installed header, and a program
# that includes it alone builds, links and holds the version macros to the project's version.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
version=

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --libdir) libdir=$2 ;;
    --example) example=$2 ;;
    --consumer) consumer=$2 ;;
    --sim-io) sim_io=$2 ;;
    --sim-host) sim_host=$2 ;;
    --sim-start) sim_start=$2 ;;
    --sim-model) sim_model=$2 ;;
    --simctl) simctl=$2 ;;
    --version) version=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

[ -n "$version" ] || { echo "--version (the project's version) is required" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
prefix=/usr/local
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# What a library user gets, and what it must not get: the public headers, exactly these, under
# include/morrowkeep/<folder>/; one archive; the pkg-config file and the CMake package.
public_headers="sys/sys.h
device/ata_passthru.h device/ata_string.h device/byte_order.h device/capacity.h device/command_outcome.h
device/device_path.h device/identify.h device/identify_data.h device/library_output.h device/nvme_passthru.h
vendor/catalogue.h vendor/settings.h
erase/crypto_scramble.h erase/erase_result.h erase/full_erase.h erase/sanitize_status.h erase/security_erase.h
erase/security_steps.h erase/settings.h
inifile/inifile.h
firmware/boot_mode.h firmware/burner.h firmware/device_mode.h firmware/flash.h firmware/image.h
firmware/info_block.h firmware/library_state.h firmware/microcode_download.h firmware/orvane_update.h
firmware/registers.h firmware/reinit.h firmware/setting_file_decode.h firmware/settings.h firmware/system_info.h
health/drive_health.h health/drive_table.h health/error_log.h health/nvme_health.h health/self_test.h health/smart_attributes.h
snapshot/channel.h snapshot/records.h"
# Made from the project: the version macros, and the umbrella header that includes everything.
generated_headers="version.h morrowkeep.h"
for f in $public_headers; do
  [ -f "$root$prefix/include/morrowkeep/$f" ] || fail "not installed: $prefix/include/morrowkeep/$f"
done
for f in "$libdir/libmorrowkeep.a" "$libdir/pkgconfig/morrowkeep.pc" "$libdir/cmake/Morrowkeep/MorrowkeepConfig.cmake" \
         "$libdir/cmake/Morrowkeep/MorrowkeepTargets.cmake"; do
  [ -f "$root$prefix/$f" ] || fail "not installed: $prefix/$f"
done
# Anything else in the include folder is an internal header that escaped.
(cd "$root$prefix/include" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$work/headers.got"
for f in $public_headers $generated_headers; do echo "morrowkeep/$f"; done | sort >"$work/headers.want"
if ! diff -u "$work/headers.want" "$work/headers.got" >"$work/headers.diff"; then
  fail "the installed headers are not the public ones (+ an internal header installed, - a public one missing):"
  grep '^[+-][^+-]' "$work/headers.diff" | sed 's/^/    /'
fi
# One archive, of the library's own name: no libmk_*.a beside it to clash in the system's folder.
archives=$(cd "$root$prefix/$libdir" && find . -name '*.a' | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$archives" = "libmorrowkeep.a " ] || fail "archives installed: $archives(expected libmorrowkeep.a alone)"
if ar t "$root$prefix/$libdir/libmorrowkeep.a" | grep -q linux_power; then fail "the power seam is in the archive"; fi
nm -g --defined-only "$root$prefix/$libdir/libmorrowkeep.a" 2>/dev/null | grep -q sys_reboot &&
  fail "the archive defines the power seam's reboot"
[ ! -e "$root$prefix/include/morrowkeep/cli" ] || fail "the utility's front end headers are installed"
# Each public header stands alone with the installed folder only, and includes the others in the
# form a program outside the tree uses.
for f in $public_headers; do
  h=$root$prefix/include/morrowkeep/$f
  [ -f "$h" ] || continue
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$h"; then
    fail "$f includes a header in quotes, not as <morrowkeep/...>"
  fi
  printf '#include <morrowkeep/%s>\n' "$f" >"$work/alone.cpp"
  c++ -std=c++17 -Wall -Wextra -Werror -I"$root$prefix/include" -fsyntax-only "$work/alone.cpp" 2>"$work/alone.log" ||
    { fail "$f does not compile alone against the installed headers:"; sed 's/^/    /' "$work/alone.log"; }
done

# Every header the tree includes in the form of an installed one is installed: a public header
# left out of the install would break a program outside the tree that includes it.
(cd "$source_root" && grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<morrowkeep/[^>]+>' \
  src examples tests/install | sed -E 's/.*<morrowkeep\/([^>]+)>.*/\1/' | sort -u) >"$work/used"
while read -r f; do
  [ -f "$root$prefix/include/morrowkeep/$f" ] || fail "the tree includes <morrowkeep/$f>, which is not installed"
done <"$work/used"
# The umbrella header includes every installed header but itself, in the <morrowkeep/...> form.
umbrella=$root$prefix/include/morrowkeep/morrowkeep.h
if [ -f "$umbrella" ]; then
  grep -E '^[[:space:]]*#[[:space:]]*include' "$umbrella" | sed -E 's/.*<morrowkeep\/([^>]+)>.*/\1/' | sort >"$work/umbrella.got"
  (cd "$root$prefix/include/morrowkeep" && find . -type f -name '*.h' ! -path ./morrowkeep.h | sed 's|^\./||' | sort) \
    >"$work/umbrella.want"
  if ! diff -u "$work/umbrella.want" "$work/umbrella.got" >"$work/umbrella.diff"; then
    fail "morrowkeep.h does not include exactly the installed headers (+ included, not installed; - installed, not included):"
    grep '^[+-][^+-]' "$work/umbrella.diff" | sed 's/^/    /'
  fi
  printf '#include <morrowkeep/morrowkeep.h>\n' >"$work/alone.cpp"
  c++ -std=c++17 -Wall -Wextra -Werror -I"$root$prefix/include" -fsyntax-only "$work/alone.cpp" 2>"$work/alone.log" ||
    { fail "morrowkeep.h does not compile alone against the installed headers:"; sed 's/^/    /' "$work/alone.log"; }
fi
# Each installed header says near its top, in a line of its own, what may be called from which
# thread: before its include guard.
for f in $public_headers $generated_headers; do
  h=$root$prefix/include/morrowkeep/$f
  [ -f "$h" ] || continue
  sed -n '1,/#pragma once/p' "$h" | grep -qE '^// Threads: .{10,}' || fail "$f does not say in a '// Threads:' line above its guard what may be called from which thread"
done
# The version macros come from the project's version.
vh=$root$prefix/include/morrowkeep/version.h
if [ -n "$version" ] && [ -f "$vh" ]; then
  IFS=. read -r major minor patch <<<"$version"
  for m in "MAJOR $major" "MINOR ${minor:-0}" "PATCH ${patch:-0}" "STRING \"$version\""; do
    set -- $m
    grep -qxF "#define MORROWKEEP_VERSION_$1 $2" "$vh" || fail "version.h does not define MORROWKEEP_VERSION_$1 as $2"
  done
fi

export MORROWKEEP_SIM_DIR=$work/sim
export MORROWKEEP_SIM_CLOCK="2024-05-03 09:07:06"
model="Tarvik Q3 960GB"

# Runs one case: NAME EXPECTED-STATUS EXPECTED-OUTPUT PROGRAM ARGS...; standard output and
# standard error together.
expect() {
  local name=$1 status=$2 output=$3
  shift 3
  local got=0 text
  text=$("$@" 2>&1) || got=$?
  if [ "$got" != "$status" ] || [ "$text" != "$output" ]; then
    fail "$name: exit $got (expected $status), output:"
    printf '%s\n' "$text" | sed 's/^/    /'
    echo "  expected:"
    printf '%s\n' "$output" | sed 's/^/    /'
  else
    echo "ok: $name"
  fi
}

# The cases on the simulated machine, for one build of the example.
run_cases() {
  local how=$1 real=$2 sim=$3
  expect "$how: installed program, no device" 2 "usage: $real DEVICE" "$real"
  if nm -u "$real" | grep -qw reboot; then fail "$how: the installed program imports reboot"; fi

  "$simctl" reset
  "$simctl" set /dev/sda "model=$model" serial=TQ3X0042 firmware=TQ3F0107
  expect "$how: SATA drive" 0 "model: $model
serial: TQ3X0042
firmware: TQ3F0107
SMART data checksum: ok" "$sim" /dev/sda
  "$simctl" log /dev/sda >"$work/log"
  # SMART READ DATA: feature D0h, LBA mid/high 4Fh C2h, command B0h.
  grep -q 'D0 00 00 4F C2 E0 B0' "$work/log" || fail "$how: the drive never saw SMART READ DATA: $(cat "$work/log")"

  "$simctl" set /dev/sda fail=smart-read-data
  expect "$how: SMART READ DATA ends with an error" 3 "model: $model
serial: TQ3X0042
firmware: TQ3F0107
SMART data: not read" "$sim" /dev/sda
  "$simctl" set /dev/sda fail=none refuse=identify
  expect "$how: identification refused" 1 "/dev/sda: identification failed" "$sim" /dev/sda
  expect "$how: no such drive" 1 "/dev/sdq: No such file or directory" "$sim" /dev/sdq
}

# Through pkg-config: the example compiled once, its object linked twice.
export PKG_CONFIG_PATH=$root$prefix/$libdir/pkgconfig
pkg-config --exists morrowkeep || { fail "pkg-config cannot find morrowkeep"; exit 1; }
cflags=$(pkg-config --cflags morrowkeep)
libs=$(pkg-config --libs morrowkeep)
echo "pkg-config --cflags: $cflags"
echo "pkg-config --libs: $libs"
mkdir -p "$work/pc"
c++ -std=c++17 -Wall -Wextra -Werror $cflags -c "$example" -o "$work/pc/identify_smart.o"
c++ "$work/pc/identify_smart.o" $libs -o "$work/pc/identify_smart"
c++ "$work/pc/identify_smart.o" -Wl,--whole-archive "$sim_io" "$sim_host" "$sim_start" -Wl,--no-whole-archive \
  $libs "$sim_model" -o "$work/pc/identify_smart_sim"
run_cases pkg-config "$work/pc/identify_smart" "$work/pc/identify_smart_sim"
IFS=. read -r major minor patch <<<"$version"
c++ -std=c++17 -Wall -Wextra -Werror $cflags -DMK_EXPECTED_MAJOR="$major" -DMK_EXPECTED_MINOR="$minor" \
  -DMK_EXPECTED_PATCH="$patch" -DMK_EXPECTED_VERSION="\"$version\"" "$consumer/umbrella_version.cpp" $libs \
  -o "$work/pc/umbrella_version" 2>"$work/pc/umbrella.log" ||
  { fail "pkg-config: the program including <morrowkeep/morrowkeep.h> alone did not build:"; sed 's/^/    /' "$work/pc/umbrella.log"; }
[ -x "$work/pc/umbrella_version" ] &&
  expect "pkg-config: the umbrella header alone" 0 "morrowkeep $version" "$work/pc/umbrella_version"

# Through find_package, in a project of its own.
cmake -S "$consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$root$prefix" -DMK_EXAMPLE="$example" \
  -DMK_SIM_IO="$sim_io" -DMK_SIM_HOST="$sim_host" -DMK_SIM_START="$sim_start" -DMK_SIM_MODEL="$sim_model" \
  -DMK_PROJECT_VERSION="$version" >"$work/cm.log" || { cat "$work/cm.log"; fail "find_package(Morrowkeep) failed"; exit 1; }
cmake --build "$work/cm" >"$work/cm-build.log" || { cat "$work/cm-build.log"; fail "the find_package build failed"; exit 1; }
run_cases find_package "$work/cm/identify_smart" "$work/cm/identify_smart_sim"
# The program that includes the umbrella header alone: built (its static_asserts hold the macros to
# the project's version), linked against the installed archive and run; it touches no drive.
expect "find_package: the umbrella header alone" 0 "morrowkeep $version" "$work/cm/umbrella_version"

[ $failures = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
