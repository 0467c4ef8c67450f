# The guest's emulated drives, as the table of cases expects them. Sourced.
# QEMU's ATA firmware revision is its hardware version string for current machine types, "2.5+";
# the NVMe controller's is QEMU's own version and its model is fixed.
SATA_MODEL="MK-TIER SATA DISK"
SATA_SERIAL="MKTIER0001"
SATA_SECTORS=32775          # 16 MiB and 7 sectors: quick to overwrite under TCG, with a short last 64 KiB chunk
NVME_SERIAL="MKTIERNV01"
NVME_SECTORS=32768
