# The NVMe controller's firmware revision is QEMU's version.
/"device": "\/dev\/nvme0"/,/"tarvik"/s/"firmware": "[^"]*"/"firmware": "@QEMU_VERSION@"/
/"device": "\/dev\/nvme0"/,/"tarvik"/s/"firmware_hex": "[^"]*"/"firmware_hex": "@QEMU_VERSION_HEX@"/
# argv[0] is the program as it was started: a name on the PATH in the guest, a path elsewhere.
/"argv": \[/{n;s/^\( *\)"[^"]*"/\1"morrowkeep-service"/}
