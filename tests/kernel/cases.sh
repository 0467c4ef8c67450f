# The kernel tier's table of cases. Sourced twice by run_tier.sh: once to write the guest's
# payload, once to judge the results. Each row is one run in the guest or one check on the host.
#
#   guest NAME STATUS INPUT PROGRAM ARG...
#     Runs PROGRAM in the guest with INPUT on standard input. Passes when the exit status is
#     STATUS, standard output equals expected/NAME.out byte for byte (@QEMU_VERSION8@ there
#     stands for QEMU's version blank-padded to 8 characters) and standard error is empty.
#     Output that depends on timing is first put through expected/NAME.sed, if that exists.
#   image NAME IMAGE CHECK ARG...
#     After the guest powered off, runs CHECK from image_checks.sh on the throw-away image
#     IMAGE (sata or nvme), which the runs above left behind.
#
# Programs: morrowkeep (the static build of the utility), mk-sense-probe and mk-library-check.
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

# The maintenance library on the emulated disk, which has neither a security feature nor the
# other commands but SMART. Nothing before the overwrite writes to a disk: the SATA disk still
# holds the zeros it was made with when the overwrite starts.
guest library-total-lba             0 '' mk-library-check total-lba /dev/sda
guest library-smart-read-data       0 '' mk-library-check smart-read-data /dev/sda
guest library-crypto-scramble-ext16 0 '' mk-library-check crypto-scramble-ext16 /dev/sda
guest library-write-microcode       0 '' mk-library-check write-microcode /dev/sda
guest library-security-erase        0 '' mk-library-check security-erase /dev/sda
guest sata-zero-before-overwrite    0 '' mk-library-check content /dev/sda
guest library-full-erase            0 '' mk-library-check full-erase /dev/sda

# The overwrite reached every byte of the disk's image; nothing wrote to the NVMe namespace.
image sata-overwritten sata only_byte ff "$SATA_SECTORS"
image nvme-untouched   nvme only_byte 00 "$NVME_SECTORS"
