#!/bin/sh
# /init of the kernel tier's guest: loads the storage drivers, waits for the disks, runs the
# payload with its results on the second serial port, and powers off. Any exit of this script
# panics the kernel, which restarts it, which ends QEMU (-no-reboot) without the done marker.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp
mount -t tmpfs tmpfs /tmp

results=/dev/ttyS1
# Raw bytes on the results port: no CR before LF, no echo.
stty -F "$results" raw -echo 115200

while read -r m; do
  case "$m" in ''|'#'*) continue ;; esac
  insmod "/lib/modules/$m.ko" || echo "guest: insmod $m failed" > "$results"
done < /etc/mk-modules

# The drivers probe asynchronously.
for _ in $(seq 1 300); do
  [ -b /dev/sda ] && [ -b /dev/sdb2 ] && [ -b /dev/sdc ] && [ -c /dev/nvme0 ] && break
  usleep 100000
done

echo "@@MK-GUEST $(uname -r)" > "$results"
. /payload/runner.sh
. /payload/cases.sh > "$results" 2>&1
echo "@@MK-DONE" > "$results"
sync
poweroff -f
