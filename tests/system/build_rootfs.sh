#!/usr/bin/env bash
# Builds the guest's Debian 12 root file system with mmdebstrap from MIRROR, as an ext4 image with
# the kernel and initramfs beside it, in CACHE/bookworm-<key>/, where the key is made of what
# decides the result: mmdebstrap's arguments (the packages, what is baked in), the mirror and the
# payload's unit. A second run with the same key builds nothing; older keys are removed. Prints
# the folder.
# Usage: build_rootfs.sh CACHE MIRROR PACKAGE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1 mirror=$2
shift 2
packages=$(printf '%s\n' systemd systemd-sysv udev linux-image-amd64 initramfs-tools prometheus-node-exporter curl "$@" |
           sort -u | tr '\n' ' ')
# Units that would only cost the short-lived guest time, masked.
masked="apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer e2scrub_reap.service
        fstrim.timer man-db.timer systemd-timesyncd.service"
# The initramfs holds only what finds and mounts the root disk: with every module (Debian's
# default), making it took minutes on a busy machine.
args=(--variant=apt --mode=root --include="${packages// /,}"
  --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d"'
  --essential-hook='printf "MODULES=list\n" > "$1/etc/initramfs-tools/conf.d/mk-tier.conf"'
  --essential-hook='printf "virtio_pci\nvirtio_blk\ncrc32c_generic\next4\n" > "$1/usr/share/initramfs-tools/modules.d/mk-tier"'
  --customize-hook="echo mk-tier > \"\$1/etc/hostname\""
  --customize-hook="cp '$here/guest/mk-system-tier.service' \"\$1/etc/systemd/system/\""
  --customize-hook="mkdir -p \"\$1/etc/systemd/system/multi-user.target.wants\" && ln -s /etc/systemd/system/mk-system-tier.service \"\$1/etc/systemd/system/multi-user.target.wants/\""
  --customize-hook="for u in $(echo $masked); do ln -sf /dev/null \"\$1/etc/systemd/system/\$u\"; done"
  --customize-hook="printf '/dev/vda / ext4 defaults 0 1\n' > \"\$1/etc/fstab\""
  bookworm)
key=$( { printf '%s\n' "${args[@]}" "$mirror" | sed "s|$here|TIER|g"; cat "$here/guest/mk-system-tier.service"; } |
       sha256sum | cut -c1-16)
dest=$cache/bookworm-$key
if [ -f "$dest/.complete" ]; then
  echo "$dest"
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
# mmdebstrap mounts /proc, /sys and parts of /dev inside the tree while it works: whatever an
# interrupted run left mounted is unmounted first, and rm never leaves the cache's file system.
cleanup() {
  { findmnt -rn -o TARGET | grep "^$work/" | sort -r | while read -r m; do umount -l "$m"; done; } || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "system tier: building the root file system ($packages) from $mirror" >&2
mmdebstrap "${args[@]}" "$work/root" "$mirror" >&2

mkdir -p "$work/out"
cp "$work"/root/boot/vmlinuz-* "$work/out/vmlinuz"
cp "$work"/root/boot/initrd.img-* "$work/out/initrd.img"
# Room for the package and the metrics beside what is installed.
size=$(( $(du -sm "$work/root" | cut -f1) + 512 ))
mkfs.ext4 -q -F -L mkroot -d "$work/root" "$work/out/root.img" "${size}M" > /dev/null
echo "$packages" > "$work/out/packages"
rm -rf --one-file-system "$cache"/bookworm-*
mv "$work/out" "$dest"
echo "bookworm $key" > "$dest/.complete"
echo "$dest"
