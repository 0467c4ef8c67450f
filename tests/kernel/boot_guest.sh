#!/usr/bin/env bash
# Boots the guest once under QEMU (TCG): q35 with the kernel and initramfs, throw-away raw images
# as an AHCI disk, a partitioned IDE disk with an odd model, and an NVMe namespace. The
# kernel console goes to WORK/console.log, the payload's results (second serial port) to WORK/results.log. Writes how the guest ended to
# WORK/ending: power-off, restart, time-out or qemu-failed.
# Usage: boot_guest.sh WORK KERNEL_DIR INITRD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 kernel=$2 initrd=$3
. "$here/devices.sh"
limit=${MK_KERNEL_TIER_BOOT_TIMEOUT:-240}

# Fresh images on every boot, made here and nowhere else.
rm -f "$work/sata.img" "$work/nvme.img" "$work/part.img" "$work/console.log" "$work/results.log"
truncate -s $((SATA_SECTORS * 512)) "$work/sata.img"
truncate -s $((NVME_SECTORS * 512)) "$work/nvme.img"

# The partitioned disk's MBR: two primary partitions (Linux, Linux swap) and the signature.
le32() {
  local i
  for i in 0 1 2 3; do printf "\\$(printf '%03o' $((($1 >> (8 * i)) & 255)))"; done
}
mbr_entry() {  # START SECTORS TYPE (octal escape)
  printf '\000\000\000\000'
  printf "$3"
  printf '\000\000\000'
  le32 "$1"
  le32 "$2"
}
truncate -s $((PART_SECTORS * 512)) "$work/part.img"
{
  mbr_entry "$PART1_START" "$PART1_SECTORS" '\203'
  mbr_entry "$PART2_START" "$PART2_SECTORS" '\202'
} | dd of="$work/part.img" bs=1 seek=446 conv=notrunc status=none
printf '\125\252' | dd of="$work/part.img" bs=1 seek=510 conv=notrunc status=none

# -no-reboot turns a restart of the guest into QEMU's exit; the console tells it from a power-off.
timeout "$limit" qemu-system-x86_64 \
  -machine q35 -accel tcg -m 512 -smp 1 -nographic -no-reboot -nic none -monitor none \
  -kernel "$kernel/vmlinuz" -initrd "$initrd" -append "console=ttyS0 panic=-1" \
  -serial "file:$work/console.log" -serial "file:$work/results.log" \
  -drive "file=$work/sata.img,format=raw,if=none,id=sata0" \
  -device "ide-hd,drive=sata0,bus=ide.0,model=$SATA_MODEL,serial=$SATA_SERIAL" \
  -drive "file=$work/nvme.img,format=raw,if=none,id=nvme0" \
  -device "nvme,drive=nvme0,serial=$NVME_SERIAL" \
  -device piix3-ide,id=pata \
  -drive "file=$work/part.img,format=raw,if=none,id=part0" \
  -device "ide-hd,drive=part0,bus=pata.0,model=$PART_MODEL,serial=$PART_SERIAL" \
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
