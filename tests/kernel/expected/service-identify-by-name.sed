# The NVMe controller's firmware revision is QEMU's version.
/"device": "\/dev\/disk\/by-path\//,/"interface"/s/"firmware": "[^"]*"/"firmware": "@QEMU_VERSION@"/
/"device": "\/dev\/disk\/by-path\//,/"interface"/s/"firmware_hex": "[^"]*"/"firmware_hex": "@QEMU_VERSION_HEX@"/
