# The guest's emulated drives, as the table of cases expects them. Sourced.
# QEMU's ATA firmware revision is its hardware version string for current machine types, "2.5+";
# the NVMe controller's is QEMU's own version and its model is fixed.
SATA_MODEL="MK-TIER SATA DISK"
SATA_SERIAL="MKTIER0001"
SATA_SECTORS=32775          # 16 MiB and 7 sectors: quick to overwrite under TCG, with a short last 64 KiB chunk
NVME_SERIAL="MKTIERNV01"
NVME_SECTORS=32768
# A disk on a PIIX IDE controller, whose driver the guest loads once /dev/sda is there, so that it
# is always /dev/sdb: an MBR partition table with partition 1 and partition 2 (which the guest makes
# swap and switches on), and a model holding bytes that are not UTF-8 (Latin-1 e-acute).
PART_MODEL=$'Tarvik \xe9t\xe9'
PART_SERIAL="MKTIER0002"
PART_SECTORS=16384
PART1_START=2048
PART1_SECTORS=4096
PART2_START=6144
PART2_SECTORS=10240
