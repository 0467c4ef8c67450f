#!/usr/bin/env bash
# Packs the guest's initramfs: static busybox with its applets, the storage modules in load order,
# /init, the payload runner, the generated case list and the static programs under test.
# Usage: build_initramfs.sh OUT.cpio.gz KERNEL_DIR PAYLOAD.sh FILE=NAME...
#   Each FILE is installed as /bin/NAME.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1 kernel=$2 payload=$3
shift 3

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,etc,lib/modules,payload,proc,sys,tmp}

busybox=$(command -v busybox)
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

grep -v -e '^#' -e '^$' "$here/modules.list" > "$root/etc/mk-modules"
grep -v -e '^#' -e '^$' "$here/modules-late.list" > "$root/etc/mk-modules-late"
cat "$root/etc/mk-modules" "$root/etc/mk-modules-late" | while read -r m; do
  cp "$kernel/modules/$m.ko" "$root/lib/modules/"
done

install -m 0755 "$here/guest_init.sh" "$root/init"
cp "$here/guest_runner.sh" "$root/payload/runner.sh"
cp "$payload" "$root/payload/cases.sh"
for program in "$@"; do
  install -m 0755 "${program%=*}" "$root/bin/${program##*=}"
done
# The guest programs refuse to run on any machine without this file.
echo "kernel tier guest" > "$root/mk-kernel-tier"

(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) | gzip -1 > "$out"
