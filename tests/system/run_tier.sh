#!/usr/bin/env bash
# The system tier: the tools package on a booted Debian 12 with systemd. Builds (or takes from its
# cache) a root file system made by mmdebstrap from the Debian archive this machine's apt uses,
# boots it under QEMU with throw-away image files as an AHCI disk and an NVMe controller (QEMU's
# own, drives of another maker), installs the package there, enables the timer, removes,
# installs again and purges; guest/run.sh collects what happened and this script judges the rows.
# Prints "N passed, N failed"; exits 0 when all passed, 1 when any failed, 77 when the tier is
# skipped (the reason is printed).
# Usage: run_tier.sh PACKAGE_DIR   (the folder `make package` leaves the .deb files in)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
packages_dir=$(cd "${1:?usage: run_tier.sh PACKAGE_DIR}" && pwd)
work=${MK_SYSTEM_TIER_WORK:-$packages_dir/../system-tier}
cache=${MK_SYSTEM_CACHE:-/var/cache/morrowkeep-system-tier}
limit=${MK_SYSTEM_TIER_TIMEOUT:-900}
mkdir -p "$work"
work=$(cd "$work" && pwd)
start=$SECONDS

. "$here/prerequisites.sh"

skip() {
  echo "system tier skipped: $1"
  exit 77
}

system_tier_prerequisites "$work/apt.log" || skip "$SKIP_REASON"
deb=$(ls "$packages_dir"/morrowkeep_*.deb 2> /dev/null | head -n 1)
if [ -z "$deb" ]; then
  echo "system tier: no morrowkeep_*.deb in $packages_dir (make package makes it)"
  echo "0 passed, 1 failed"
  exit 1
fi
mirror=$(debian_mirror)
[ -n "$mirror" ] || skip "apt lists no Debian archive for bookworm/main (apt-get update, or a bookworm source)"

# The package's own dependencies go into the root file system: dpkg -i in the guest has no archive.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/[[:space:]]//g' | grep -v '^$')
build_start=$SECONDS
# shellcheck disable=SC2086
if ! image=$("$here/build_rootfs.sh" "$cache" "$mirror" $depends 2> "$work/rootfs.log"); then
  # Told apart: an archive that cannot be reached is a skip, a build that fails is a failure.
  if ! timeout 30 /usr/lib/apt/apt-helper download-file "$mirror/dists/bookworm/Release" "$work/Release" > /dev/null 2>&1; then
    skip "the Debian archive $mirror cannot be reached and no root file system is cached"
  fi
  tail -n 20 "$work/rootfs.log"
  echo "system tier: the root file system could not be built (see $work/rootfs.log)"
  echo "0 passed, 1 failed"
  exit 1
fi
build_seconds=$((SECONDS - build_start))
echo "system tier: root file system $(cat "$image/.complete") ready in $build_seconds s"

# Fresh images on every run, made here and nowhere else: the guest writes only to these files.
rm -rf "$work/payload" "$work"/*.img "$work"/*.qcow2 "$work/console.log" "$work/results.log" "$work/sections"
mkdir -p "$work/payload" "$work/sections"
cp "$deb" "$here/guest/run.sh" "$work/payload/"
mkfs.ext4 -q -F -L mkpayload -d "$work/payload" "$work/payload.img" 64M > /dev/null
qemu-img create -q -f qcow2 -F raw -b "$image/root.img" "$work/root.qcow2"
truncate -s 64M "$work/sata.img" "$work/nvme.img"

boot_start=$SECONDS
timeout "$limit" qemu-system-x86_64 \
  -machine q35 -accel tcg -m 1024 -smp 2 -nographic -no-reboot -nic none -monitor none \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rootfstype=ext4 rw console=ttyS0 panic=-1 systemd.show_status=0" \
  -serial "file:$work/console.log" -serial "file:$work/results.log" \
  -drive "file=$work/root.qcow2,format=qcow2,if=virtio" \
  -drive "file=$work/payload.img,format=raw,if=virtio,readonly=on" \
  -drive "file=$work/sata.img,format=raw,if=none,id=sata0" \
  -device "ide-hd,drive=sata0,bus=ide.0,serial=MKSYSSATA01" \
  -drive "file=$work/nvme.img,format=raw,if=none,id=nvme0" \
  -device "nvme,drive=nvme0,serial=MKSYSNVME01" \
  > "$work/qemu.log" 2>&1
rc=$?
guest_seconds=$((SECONDS - boot_start))
if [ $rc -eq 124 ]; then
  ending="time-out after $limit s"
elif [ $rc -ne 0 ]; then
  ending="qemu-failed $rc"
elif grep -q 'reboot: Power down' "$work/console.log" 2> /dev/null; then
  ending=power-off
else
  ending="qemu exited without a power-off"
fi
rm -f "$work/root.qcow2" "$work/sata.img" "$work/nvme.img" "$work/payload.img"

# results.log in sections: each "@@ NAME" line starts sections/NAME.
tr -d '\r' < "$work/results.log" | awk -v dir="$work/sections" '
  /^@@ / { file = dir "/" $2; printf "" > file; next }
  file != "" { print >> file }'
s() { cat "$work/sections/$1" 2> /dev/null; }
has() { [ -e "$work/sections/$1" ]; }
echo "system tier: guest ran $guest_seconds s and ended by $ending; payload started at $(s uptime-at-start) s of uptime, the timer was enabled at $(s uptime-at-enable) s and its run ended at $(s uptime-after-run) s"

passed=0
failed=0
row() {
  local name=$1 why=$2
  if [ -z "$why" ]; then
    passed=$((passed + 1))
    echo "ok     $name"
  else
    failed=$((failed + 1))
    echo "FAILED $name: $why"
  fi
}
# Why a section is not what it should be; empty when it is. The section must exist: a guest that
# stopped before it never got there.
need() { has "$1" || echo "never reached (guest ended by $ending; see $work/console.log)"; }
value() { sed -n "s/^$2=//p" "$work/sections/$1" 2> /dev/null | head -n 1; }
exit_line() { tail -n 1 "$work/sections/$1" 2> /dev/null; }
show() { sed 's/^/    /' "$work/sections/$1" 2> /dev/null | head -n "${2:-20}"; }

why=$(need install)
[ -n "$why" ] || [ "$(exit_line install)" = "exit 0" ] || why="dpkg -i: $(exit_line install)"
row package-installs "$why"
[ "$(exit_line install)" = "exit 0" ] || show install

# The guest has no man(1), so the Documentation= pages cannot be looked up there; everything
# else verify says counts (the package test checks the pages).
why=$(need verify)
if [ -z "$why" ]; then
  said=$(grep -v -e "Command 'man " -e '^exit ' "$work/sections/verify")
  [ -z "$said" ] || why="systemd-analyze verify says: $(head -n 3 <<< "$said" | tr '\n' ' ')"
fi
row units-verify "$why"

why=$(need enabled-after-install)
[ -n "$why" ] || [ "$(s enabled-after-install)" = disabled ] || why="right after install the timer is $(s enabled-after-install) (the administrator enables it)"
row timer-not-enabled-by-install "$why"

why=$(need timer-state)
if [ -z "$why" ]; then
  [ "$(s timer-fired)" = yes ] || why="the service did not run within 240 s of enabling the timer"
  [ "$(value timer-state ActiveState)" = active ] || why="${why:+$why; }timer $(value timer-state ActiveState)"
  [ "$(value timer-state LastTriggerUSecMonotonic)" != 0 ] || why="${why:+$why; }the timer never triggered"
  grep -qx enabled "$work/sections/timer-state" || why="${why:+$why; }the timer is not enabled"
fi
row timer-enabled-and-fired "$why"

why=$(need service-result)
if [ -z "$why" ] && ! { [ "$(value service-result Result)" = success ] && [ "$(value service-result ExecMainStatus)" = 0 ]; }; then
  why="Result=$(value service-result Result) ExecMainStatus=$(value service-result ExecMainStatus) with QEMU's drives (another maker's)"
fi
row service-succeeds-with-other-makers-drives "$why"
[ -z "$why" ] || show service-journal 12

# The textfile and what node_exporter serves of it: both drives' info series, by their stable
# names, and no textfile error.
why=$(need scrape)
if [ -z "$why" ]; then
  info=$(grep -c '^morrowkeep_device_info{' "$work/sections/textfile")
  [ "$info" = 2 ] || why="the textfile has $info info series, expected 2 (the AHCI disk and the NVMe controller)"
  grep -q '^node_textfile_scrape_error 0$' "$work/sections/scrape" || why="${why:+$why; }node_textfile_scrape_error is not 0"
  grep -q '^node_textfile_mtime_seconds{file="[^"]*morrowkeep.prom"}' "$work/sections/scrape" ||
    why="${why:+$why; }the exporter does not read morrowkeep.prom"
  file_count=$(grep -c '^morrowkeep_' "$work/sections/textfile")
  scraped_count=$(grep -c '^morrowkeep_' "$work/sections/scrape")
  [ "$file_count" = "$scraped_count" ] || why="${why:+$why; }$file_count samples in the file, $scraped_count scraped"
fi
row textfile-scraped-from-node-exporter "$why"
[ -z "$why" ] || show scrape 30

# Every series names its drive by a stable /dev/disk/by-id name, the NVMe controller too.
why=$(need textfile)
if [ -z "$why" ]; then
  unstable=$(grep -o 'device="[^"]*"' "$work/sections/textfile" | sort -u | grep -v 'device="/dev/disk/by-id/' | tr '\n' ' ')
  [ -z "$unstable" ] || why="device labels that a renumbering changes: $unstable"
  grep -q '^morrowkeep_device_info{device="/dev/disk/by-id/nvme-[^"]*",interface="nvme"' "$work/sections/textfile" ||
    why="${why:+$why; }no NVMe info series by its by-id name"
fi
row series-carry-stable-device-names "$why"

why=$(need scrape)
if [ -z "$why" ]; then
  fired=$("$here/rules_on_scrape.sh" "$work/sections/scrape" "$source_dir/packaging/monitoring/morrowkeep.rules.yml" "$work/rules") ||
    why="alerts on a healthy machine with other makers' drives:"$'\n'"$(sed 's/^/    /' <<< "$fired")"
fi
row rules-quiet-on-what-was-scraped "$why"

why=$(need scrape-after-remove)
if [ -z "$why" ]; then
  [ "$(exit_line remove)" = "exit 0" ] || why="dpkg -r: $(exit_line remove)"
  grep -q morrowkeep.prom "$work/sections/textfile-after-remove" && why="${why:+$why; }morrowkeep.prom stays after remove"
  grep -q '^morrowkeep_' "$work/sections/scrape-after-remove" && why="${why:+$why; }node_exporter still exports morrowkeep_ series"
fi
row remove-takes-the-metrics-away "$why"

why=$(need ran-after-reinstall)
if [ -z "$why" ]; then
  [ "$(exit_line reinstall)" = "exit 0" ] || why="dpkg -i again: $(exit_line reinstall)"
  state=$(head -n 2 "$work/sections/timer-after-reinstall" | tr '\n' ' ')
  [ "$state" = "enabled active " ] || why="${why:+$why; }the timer is $state"
  next=$(value timer-next NextElapseUSecMonotonic)
  [ -n "$next" ] && [ "$next" != infinity ] || why="${why:+$why; }the timer has no next run (${next:-none})"
  [ "$(s ran-after-reinstall)" = yes ] || why="${why:+$why; }the service did not run again within 90 s"
fi
row reinstall-runs-the-enabled-timer "$why"

why=$(need left-after-purge)
if [ -z "$why" ]; then
  [ "$(exit_line purge)" = "exit 0" ] || why="dpkg -P: $(exit_line purge)"
  [ -z "$(s left-after-purge)" ] || why="${why:+$why; }left behind: $(s left-after-purge | tr '\n' ' ')"
  [ -z "$(s units-after-purge)" ] || why="${why:+$why; }units still loaded: $(s units-after-purge | tr '\n' ' ')"
  grep -q '^morrowkeep_' "$work/sections/scrape-after-purge" && why="${why:+$why; }node_exporter still exports morrowkeep_ series"
fi
row purge-leaves-nothing "$why"

why=$(need failed-after-purge)
if [ -z "$why" ] && [ -n "$(s failed-after-purge)" ]; then
  # Units that failed before the package came are not its doing.
  new=$(comm -13 <(sort "$work/sections/failed-before") <(sort "$work/sections/failed-after-purge"))
  [ -z "$new" ] || why="failed units: $(tr '\n' ' ' <<< "$new")"
fi
row no-failed-unit-after-purge "$why"

if [ "$ending" = power-off ] && has end; then
  row guest-powered-off ""
else
  row guest-powered-off "the guest ended by $ending$(has end || echo ', before the payload was done'); see $work/console.log"
fi

echo "system tier: root file system $build_seconds s, guest $guest_seconds s, in all $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
