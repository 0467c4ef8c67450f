// ATA PASS-THROUGH command blocks (SCSI / ATA Translation): the named fields and the one builder
// of 12- and 16-byte blocks from ATA registers.
#pragma once

#include <cstdint>

// Operation codes.
enum : unsigned char {
    kSatPassThrough12 = 0xA1,
    kSatPassThrough16 = 0x85,
};

// The PROTOCOL field (byte 1, bits 4..1).
enum SatProtocol : unsigned char {
    kSatHardReset = 0,
    kSatSoftReset = 1,
    kSatNonData = 3,
    kSatPioDataIn = 4,
    kSatPioDataOut = 5,
    kSatDma = 6,
    kSatDeviceDiagnostic = 8,
    kSatDeviceReset = 9,
    kSatUdmaDataIn = 10,
    kSatUdmaDataOut = 11,
    kSatFpdma = 12,
    kSatReturnResponse = 15,
};

// Byte 1, bit 0 of the 16-byte block: the 48-bit register set.
enum : unsigned char { kSatExtend = 0x01 };

// Byte 2: OFF_LINE 7..6, CK_COND 5, T_TYPE 4, T_DIR 3, BYT_BLOK 2, T_LENGTH 1..0.
enum : unsigned char {
    kSatCkCond = 0x20,  // hand the ATA registers back in the sense data
    kSatTType = 0x10,   // length counted in logical sectors rather than 512-byte blocks
    kSatTDirFromDevice = 0x08,
    kSatBytBlok = 0x04,     // length counted in blocks, not bytes
    kSatLengthNone = 0x00,  // T_LENGTH: no data
    kSatLengthFeatures = 0x01,
    kSatLengthCount = 0x02,
    kSatLengthStpsiu = 0x03,
};

// The flags bytes this system builds.
enum : unsigned char {
    kSatFlagsPioIn = kSatTDirFromDevice | kSatLengthCount,                           // 0x0A
    kSatFlagsPioOut = kSatBytBlok | kSatLengthCount,                                 // 0x06
    kSatFlagsSecurityOut = kSatCkCond | kSatTType | kSatBytBlok | kSatLengthStpsiu,  // 0x37
    kSatFlagsNoData = 0x00,
};

// ATA registers of one command. The *_ext fields are the upper halves of the 48-bit register set
// (FEATURES and COUNT bits 15..8, LBA bits 31..24, 39..32, 47..40); the 12-byte block has no room
// for them and leaves them out.
struct AtaTaskFile {
    SatProtocol protocol = kSatNonData;
    unsigned char flags = 0;     // byte 2
    unsigned char features = 0;  // bits 7..0
    unsigned char count = 0;     // bits 7..0
    unsigned char lba_low = 0;   // LBA bits 7..0
    unsigned char lba_mid = 0;   // LBA bits 15..8
    unsigned char lba_high = 0;  // LBA bits 23..16
    unsigned char device = 0;
    unsigned char command = 0;
    unsigned char features_ext = 0;
    unsigned char count_ext = 0;
    unsigned char lba_low_ext = 0;   // LBA bits 31..24
    unsigned char lba_mid_ext = 0;   // LBA bits 39..32
    unsigned char lba_high_ext = 0;  // LBA bits 47..40
    bool extend = false;             // 16-byte block only
};

// Fill `cdb` (12 or 16 bytes) with the whole block: every byte is written, CONTROL is 0. No
// result: there is nothing to refuse.
void build_ata_block12(const AtaTaskFile& tf, unsigned char* cdb);
void build_ata_block16(const AtaTaskFile& tf, unsigned char* cdb);
