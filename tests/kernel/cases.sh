# The kernel tier's table of cases. Sourced twice by run_tier.sh: once to write the guest's
# payload, once to judge the results. Each row is one run in the guest or one check on the host.
#
#   guest NAME STATUS INPUT PROGRAM ARG...
#     Runs PROGRAM in the guest with INPUT on standard input. Passes when the exit status is
#     STATUS, standard output equals expected/NAME.out byte for byte (@QEMU_VERSION8@ there
#     stands for QEMU's version blank-padded to 8 characters) and standard error is empty.
#     Output that depends on timing is first put through expected/NAME.sed, if that exists.
#     Where expected/NAME.err exists, standard error must equal it instead of being empty.
#   image NAME IMAGE CHECK ARG...
#     After the guest powered off, runs CHECK from image_checks.sh on the throw-away image
#     IMAGE (sata or nvme), which the runs above left behind.
#
# Programs: morrowkeep and morrowkeep-service (the static builds of the utility and the service
# command), mk-sense-probe, mk-library-check, and busybox's sh for setting up files in the guest.
# The drives are described in devices.sh. Rows run in order, all in one boot.

# Identity through the real drivers, then the state report: the emulated drives reject the
# snapshot receive, so the time reads as never taken and the report ends with 15.
guest sata-state           15 '' morrowkeep /dev/sda -a
guest sata-state-via-sg    15 '' morrowkeep /dev/sg0 -a
guest nvme-state           15 '' morrowkeep /dev/nvme0 -a
guest nvme-namespace-state 15 '' morrowkeep /dev/nvme0n1 -a

# The snapshot reports and actions. Every snapshot command is rejected: reports end with 15,
# actions with their error line and 11, 12 or 8, and the guest is never restarted. The time
# line the actions print first is the guest's clock (expected/NAME.sed).
guest sata-time            15 '' morrowkeep /dev/sda -t
guest sata-error-code      15 '' morrowkeep /dev/sda -s
guest sata-backup          11 $'y\n' morrowkeep /dev/sda -b
guest sata-recovery        12 '' morrowkeep /dev/sda -r
guest sata-erase           8  '' morrowkeep /dev/sda -e
guest nvme-backup          11 $'y\n' morrowkeep /dev/nvme0 -b

# Nodes that cannot be opened, or that refuse the pass-through request.
guest missing-sata-node    1 '' morrowkeep /dev/sdz -a
guest missing-nvme-node    1 '' morrowkeep /dev/nvme9 -a
guest not-a-disk           1 '' morrowkeep /dev/null -a

# Wrong arguments never reach a device.
guest no-option            2 '' morrowkeep /dev/sda
guest extra-argument       2 '' morrowkeep /dev/sda -a -b
guest path-too-long        2 '' morrowkeep /dev/sdaaaaaaaaaaaaaa -a

# What the kernel hands back for the commands whose outcomes the utility judges.
guest sense-probe          0 '' mk-sense-probe /dev/sda
guest nvme-probe           0 '' mk-sense-probe /dev/nvme0

# The service command on the same drives. Identity through the real drivers; the snapshot
# receive is rejected, so the status has nothing to read; QEMU's disk answers SMART READ DATA.
guest service-identify      0 '' morrowkeep-service identify /dev/sda /dev/nvme0
guest service-status-json   0 '' morrowkeep-service status --json /dev/sda
guest service-status-nvme   0 '' morrowkeep-service status /dev/nvme0
guest service-smart         0 '' morrowkeep-service smart /dev/sda
guest service-smart-nvme    2 '' morrowkeep-service smart /dev/nvme0
# Health, read-only: QEMU's disk gives its verdict in the returned registers and its attribute
# table with thresholds; its NVMe controller keeps the SMART / Health log (its I/O counters count
# the boot's reads: expected/NAME.sed). Then the metrics file of both, the run's duration folded.
guest service-health-sata   0 '' morrowkeep-service health /dev/sda
guest service-health-nvme   0 '' morrowkeep-service health /dev/nvme0
guest service-health-json   0 '' morrowkeep-service health --json /dev/nvme0
guest service-status-prometheus 0 '' sh -c 'morrowkeep-service status --prometheus /tmp/morrowkeep.prom /dev/sda /dev/nvme0 2>/dev/null; status=$?; cat /tmp/morrowkeep.prom; exit $status'
# Changing commands: without the guard flag nothing is sent; the emulated disk has no security
# feature set, so even the guarded secure erase ends as a failure, before the password is used.
guest service-password-file 0 '' sh -c 'umask 077 && echo not-a-secret > /tmp/erase-password'
guest service-overwrite-unguarded 5 '' morrowkeep-service erase overwrite /dev/sda
# The disk's IDENTIFY has no sanitize feature set (word 59 bit 12): the crypto scramble is refused
# before anything is sent, with or without the guard flag.
guest service-crypto-unguarded    1 '' morrowkeep-service erase crypto-scramble /dev/sda
guest service-crypto-no-sanitize  1 '' morrowkeep-service erase crypto-scramble /dev/sda --yes-i-know-what-i-am-doing
guest service-erase-status-sata   0 '' morrowkeep-service erase status /dev/sda
guest service-secure-unguarded    1 '' morrowkeep-service erase secure /dev/sda --password-file /tmp/erase-password
guest service-secure-erase        1 '' morrowkeep-service erase secure /dev/sda --yes-i-know-what-i-am-doing --password-file /tmp/erase-password
guest service-secure-erase-json   1 '' morrowkeep-service erase secure --json /dev/sda --yes-i-know-what-i-am-doing --password-file /tmp/erase-password
guest service-secure-erase-nvme   2 '' morrowkeep-service erase secure /dev/nvme0 --yes-i-know-what-i-am-doing --password-file /tmp/erase-password
# NVMe erasure: QEMU's controller carries out Format NVM. A pattern written to the namespace is
# there before erase secure (a format with a user data erase) and gone after it: the namespace reads
# back as zeros once the page cache is dropped. The controller offers no sanitize (SANICAP 0): the
# sanitize is refused before anything is sent.
guest nvme-fill-before-format   0 '' sh -c 'dd if=/dev/zero bs=65536 count=4 2> /dev/null | tr "\000" "\245" | dd of=/dev/nvme0n1 bs=65536 conv=fsync 2> /dev/null'
guest nvme-filled-before-format 0 '' mk-library-check content /dev/nvme0n1
guest service-format-nvme       0 '' morrowkeep-service erase secure /dev/nvme0n1 --yes-i-know-what-i-am-doing
guest nvme-drop-caches          0 '' sh -c 'sync && echo 1 > /proc/sys/vm/drop_caches'
guest nvme-zero-after-format    0 '' mk-library-check content /dev/nvme0n1
guest service-sanitize-nvme     1 '' morrowkeep-service erase sanitize /dev/nvme0 --action block --yes-i-know-what-i-am-doing

# The partitioned disk (/dev/sdb) with swap switched on on partition 2, and names as udev would
# make them. A command that reaches the whole drive, named with partition 1 (by node or by id), is
# refused naming the whole disk; on the whole disk it is refused as in use. Nothing is sent.
guest part-swap-on               0 '' sh -c 'mkswap /dev/sdb2 > /dev/null && swapon /dev/sdb2 && mkdir -p /dev/disk/by-id /dev/disk/by-path && ln -s ../../sdb /dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002 && ln -s ../../sdb1 /dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002-part1 && ln -s ../../sda /dev/disk/by-id/ata-MK-TIER_SATA_DISK_MKTIER0001 && ln -s ../../nvme0n1 /dev/disk/by-path/pci-0000:00:04.0'
guest service-part-crypto        2 '' morrowkeep-service erase crypto-scramble /dev/sdb1 --yes-i-know-what-i-am-doing
guest service-part-secure        2 '' morrowkeep-service erase secure /dev/sdb1 --yes-i-know-what-i-am-doing --password-file /tmp/erase-password
guest service-part-overwrite     2 '' morrowkeep-service erase overwrite /dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002-part1 --yes-i-know-what-i-am-doing
guest service-swap-disk-crypto   4 '' morrowkeep-service erase crypto-scramble /dev/sdb --yes-i-know-what-i-am-doing
guest service-swap-disk-secure   4 '' morrowkeep-service erase secure /dev/disk/by-id/ata-MK-TIER_PART_DISK_MKTIER0002 --yes-i-know-what-i-am-doing --password-file /tmp/erase-password
# Names that say nothing of the kind: the kind comes from sysfs.
guest service-identify-by-name   0 '' morrowkeep-service identify --json /dev/disk/by-id/ata-MK-TIER_SATA_DISK_MKTIER0001 /dev/disk/by-path/pci-0000:00:04.0
# A model holding bytes that are not UTF-8 (the partitioned disk's): one valid document, the
# bytes replaced.
guest service-identify-odd-model 0 '' morrowkeep-service identify --json /dev/sdb
# Every drive of the guest through sysfs: the AHCI disk, the partitioned disk (swap on), the NVMe
# controller with its namespace, by their by-id names where the row above made them; no
# partition, namespace, optical or loop device. IDENTIFY only.
guest service-scan               0 '' morrowkeep-service scan
guest service-scan-json          0 '' morrowkeep-service scan --json
# Loop devices on the SATA disk and on the namespace (losetup, as a disk image is looked at):
# nothing claims the drive, yet a changing command would pull the data from under whoever reads
# the loop device. Refused as in use, naming the loop device; nothing is sent. Then detached.
guest loop-setup                 0 '' sh -c 'losetup /dev/loop1 /dev/nvme0n1 && losetup /dev/loop2 /dev/sda'
guest service-loop-overwrite     4 '' morrowkeep-service erase overwrite /dev/sda --yes-i-know-what-i-am-doing
guest service-loop-secure        4 '' morrowkeep-service erase secure /dev/sda --yes-i-know-what-i-am-doing --password-file /tmp/erase-password
guest service-loop-crypto        4 '' morrowkeep-service erase crypto-scramble /dev/sda --yes-i-know-what-i-am-doing
guest service-loop-format-nvme   4 '' morrowkeep-service erase secure /dev/nvme0n1 --yes-i-know-what-i-am-doing
guest loop-detach                0 '' sh -c 'losetup -d /dev/loop1 && losetup -d /dev/loop2'

# The maintenance library on the emulated disk, which has neither a security feature nor the
# other commands but SMART. Nothing before the overwrite (the service's rows included) writes to
# a disk: the SATA disk still holds the zeros it was made with when the overwrite starts.
guest library-total-lba             0 '' mk-library-check total-lba /dev/sda
guest library-smart-read-data       0 '' mk-library-check smart-read-data /dev/sda
guest library-crypto-scramble-ext16 0 '' mk-library-check crypto-scramble-ext16 /dev/sda
guest library-write-microcode       0 '' mk-library-check write-microcode /dev/sda
guest library-security-erase        0 '' mk-library-check security-erase /dev/sda
guest sata-zero-before-overwrite    0 '' mk-library-check content /dev/sda
guest library-full-erase            0 '' mk-library-check full-erase /dev/sda
# A write-protected disk (BLKROSET): the overwrite fails at its first chunk with the kernel's
# reason, not at the final flush; then the disk takes writes again.
guest service-overwrite-setro       0 '' sh -c 'blockdev --setro /dev/sda'
guest service-overwrite-readonly    1 '' morrowkeep-service erase overwrite /dev/sda --yes-i-know-what-i-am-doing --quiet
guest service-overwrite-setrw       0 '' sh -c 'blockdev --setrw /dev/sda'
# The service's overwrite of the same disk with direct I/O, read back whole past the page cache.
guest service-overwrite-verify      0 '' morrowkeep-service erase overwrite /dev/sda --yes-i-know-what-i-am-doing --quiet --verify

# The overwrite reached every byte of the disk's image; the NVMe namespace holds the format's zeros.
image sata-overwritten sata only_byte ff "$SATA_SECTORS"
image nvme-untouched   nvme only_byte 00 "$NVME_SECTORS"
