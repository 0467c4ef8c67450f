/*
 * Builds ATA IDENTIFY DEVICE as a 12-byte SAT pass-through CDB (PIO data-in, count 1) and reads
 * the drive's 512-byte answer into `buffer`, which must hold that much.
 */
#include <morrowkeep/device/identify.h>

#include <morrowkeep/device/ata_passthru.h>
#include "device/sat.h"

namespace {
const unsigned char kIdentifyDevice = 0xEC;
}  // namespace

bool Identify(int fd, unsigned char* buffer) {
    AtaTaskFile tf;
    tf.protocol = kSatPioDataIn;
    tf.flags = kSatFlagsPioIn;
    tf.count = 1;
    tf.device = 0xE0;
    tf.command = kIdentifyDevice;
    unsigned char cdb[12];
    build_ata_block12(tf, cdb);
    return ata_command12(fd, cdb, buffer, 512, kDirFromDevice);
}
