# The NVMe controller's firmware revision is QEMU's version.
/^\/dev\/nvme0 /,$s/^  Firmware:  .*/  Firmware:  @QEMU_VERSION@/
