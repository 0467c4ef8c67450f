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

load_modules() {
  while read -r m; do
    case "$m" in ''|'#'*) continue ;; esac
    insmod "/lib/modules/$m.ko" || echo "guest: insmod $m failed" > "$results"
  done < "$1"
}
# wait_for TEST...: until each test holds, for at most 30 s. The drivers probe asynchronously.
wait_for() {
  for _ in $(seq 1 300); do
    ok=1
    for t in "$@"; do [ $t ] || ok=0; done
    [ $ok = 1 ] && return
    usleep 100000
  done
}

load_modules /etc/mk-modules
wait_for "-b /dev/sda" "-c /dev/nvme0"
# Disk names follow the order in which disks are probed: the IDE disk's driver comes once
# /dev/sda is there, so that it is /dev/sdb.
load_modules /etc/mk-modules-late
wait_for "-b /dev/sdb2"

echo "@@MK-GUEST $(uname -r)" > "$results"
. /payload/runner.sh
. /payload/cases.sh > "$results" 2>&1
echo "@@MK-DONE" > "$results"
sync
poweroff -f
