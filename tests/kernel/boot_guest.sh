#!/usr/bin/env bash
# Boots the guest once under QEMU (TCG): q35 with the kernel and initramfs, a throw-away raw image
# as an AHCI disk and another as an NVMe namespace. The kernel console goes to WORK/console.log,
# the payload's results (second serial port) to WORK/results.log. Writes how the guest ended to
# WORK/ending: power-off, restart, time-out or qemu-failed.
# Usage: boot_guest.sh WORK KERNEL_DIR INITRD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 kernel=$2 initrd=$3
. "$here/devices.sh"
limit=${MK_KERNEL_TIER_BOOT_TIMEOUT:-240}

# Fresh images on every boot, made here and nowhere else.
rm -f "$work/sata.img" "$work/nvme.img" "$work/console.log" "$work/results.log"
truncate -s $((SATA_SECTORS * 512)) "$work/sata.img"
truncate -s $((NVME_SECTORS * 512)) "$work/nvme.img"

# -no-reboot turns a restart of the guest into QEMU's exit; the console tells it from a power-off.
timeout "$limit" qemu-system-x86_64 \
  -machine q35 -accel tcg -m 512 -smp 1 -nographic -no-reboot -nic none -monitor none \
  -kernel "$kernel/vmlinuz" -initrd "$initrd" -append "console=ttyS0 panic=-1" \
  -serial "file:$work/console.log" -serial "file:$work/results.log" \
  -drive "file=$work/sata.img,format=raw,if=none,id=sata0" \
  -device "ide-hd,drive=sata0,bus=ide.0,model=$SATA_MODEL,serial=$SATA_SERIAL" \
  -drive "file=$work/nvme.img,format=raw,if=none,id=nvme0" \
  -device "nvme,drive=nvme0,serial=$NVME_SERIAL" \
  > "$work/qemu.log" 2>&1
rc=$?

if [ $rc -eq 124 ]; then
  ending=time-out
elif [ $rc -ne 0 ]; then
  ending="qemu-failed $rc"
elif grep -q 'reboot: Power down' "$work/console.log" 2>/dev/null; then
  ending=power-off
elif grep -q -e 'reboot: Restarting system' -e 'Kernel panic' "$work/console.log" 2>/dev/null; then
  ending=restart
else
  ending="qemu-failed $rc"
fi
echo "$ending" > "$work/ending"
