#include "device/identify.h"

#include "device/ata_passthru.h"

bool Identify(int fd, unsigned char* buffer) {
    unsigned char cdb[12] = {0xA1, 0x08, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00};
    return ataCommand12(fd, cdb, buffer, 512, kDirFromDevice);
}
