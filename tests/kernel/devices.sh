# The guest's emulated drives, as the table of cases expects them. Sourced.
# QEMU's ATA firmware revision is its hardware version string for current machine types, "2.5+";
# the NVMe controller's is QEMU's own version and its model is fixed.
SATA_MODEL="MK-TIER SATA DISK"
SATA_SERIAL="MKTIER0001"
SATA_SECTORS=32768          # 16 MiB: small enough to overwrite quickly under TCG
NVME_SERIAL="MKTIERNV01"
NVME_SECTORS=32768
