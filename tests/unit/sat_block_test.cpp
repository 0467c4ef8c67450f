// The one builder of ATA PASS-THROUGH blocks: registers in, the exact 12 and 16 bytes out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/sat.h"

namespace {

// Renders n bytes as upper-case two-digit hex separated by single spaces, the form the expected
// strings use. The 4-byte buffer holds a space, two digits and the terminator.
std::string hex(const unsigned char* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

TEST(SatBlock, NamedFieldsHoldTheirWireValues) {
    // The protocol sits one bit up in byte 1, with EXTEND in bit 0. kSatNonData << 1 is 06h and
    // adding EXTEND makes 07h, the byte that the 16-byte CRYPTO SCRAMBLE EXT case carries second.
    EXPECT_EQ(kSatPioDataIn << 1, 0x08);
    EXPECT_EQ(kSatPioDataOut << 1, 0x0A);
    EXPECT_EQ(kSatNonData << 1, 0x06);
    EXPECT_EQ(kSatNonData << 1 | kSatExtend, 0x07);
    EXPECT_EQ(kSatFlagsPioIn, 0x0A);
    EXPECT_EQ(kSatFlagsPioOut, 0x06);
    EXPECT_EQ(kSatFlagsSecurityOut, 0x37);
    EXPECT_EQ(kSatCkCond | kSatTDirFromDevice | kSatBytBlok | kSatLengthCount, 0x2E);
}

TEST(SatBlock, TwelveBytes) {
    struct Case {
        const char* what;
        AtaTaskFile tf;
        const char* bytes;
    };
    AtaTaskFile wide;  // the 48-bit halves have no place in the 12-byte block
    wide.protocol = kSatPioDataOut;
    wide.flags = kSatFlagsPioOut;
    wide.features = 0x41;
    wide.count = 0x80;
    wide.lba_mid = 0x05;
    wide.lba_high = 0x02;
    wide.device = 0xA0;
    wide.command = 0x31;
    wide.features_ext = wide.count_ext = wide.lba_low_ext = wide.lba_mid_ext = wide.lba_high_ext = 0xEE;
    wide.extend = true;
    // The twelve bytes are A1h, the protocol byte and the flags, then features, count, LBA low,
    // mid and high, device and command, then two zero bytes; "every register distinct" pins each
    // place. In the wide case the EXTEND bit and every _ext value are dropped, so byte 1 is 0Ah,
    // and lba_low, never set, comes out 00h.
    const Case cases[] = {
        {"IDENTIFY DEVICE",
         {kSatPioDataIn, kSatFlagsPioIn, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC},
         "A1 08 0A 00 01 00 00 00 E0 EC 00 00"},
        {"SMART READ DATA",
         {kSatPioDataIn, kSatFlagsPioIn, 0xD0, 0x00, 0x00, 0x4F, 0xC2, 0xE0, 0xB0},
         "A1 08 0A D0 00 00 4F C2 E0 B0 00 00"},
        {"every register distinct",
         {kSatPioDataOut, kSatFlagsPioOut, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         "A1 0A 06 11 22 33 44 55 66 77 00 00"},
        {"SECURITY SET PASSWORD",
         {kSatPioDataOut, kSatFlagsSecurityOut, 0, 0, 0, 0, 0, 0xE0, 0xF1},
         "A1 0A 37 00 00 00 00 00 E0 F1 00 00"},
        {"SECURITY ERASE PREPARE",
         {kSatNonData, kSatFlagsNoData, 0, 0, 0, 0, 0, 0xE0, 0xF3},
         "A1 06 00 00 00 00 00 00 E0 F3 00 00"},
        {"48-bit fields and EXTEND left out", wide, "A1 0A 06 41 80 00 05 02 A0 31 00 00"},
    };
    for (const Case& c : cases) {
        unsigned char cdb[12];
        // Prefilling with CCh makes any byte the builder leaves unwritten show up, so the trailing
        // zeros must be written rather than inherited.
        std::memset(cdb, 0xCC, sizeof cdb);
        build_ata_block12(c.tf, cdb);
        EXPECT_EQ(hex(cdb, 12), c.bytes) << c.what;
    }
}

TEST(SatBlock, SixteenBytes) {
    struct Case {
        const char* what;
        AtaTaskFile tf;
        const char* bytes;
    };
    AtaTaskFile scramble;
    scramble.protocol = kSatNonData;
    scramble.extend = true;
    scramble.features = 0x11;
    scramble.lba_low_ext = 0x43;
    scramble.lba_high = 0x72;
    scramble.lba_mid = 0x79;
    scramble.lba_low = 0x70;
    scramble.device = 0x40;
    scramble.command = 0xB4;
    AtaTaskFile distinct;
    distinct.protocol = kSatDma;
    distinct.flags = 0x2E;
    distinct.features_ext = 0x01;
    distinct.features = 0x02;
    distinct.count_ext = 0x03;
    distinct.count = 0x04;
    distinct.lba_low_ext = 0x05;
    distinct.lba_low = 0x06;
    distinct.lba_mid_ext = 0x07;
    distinct.lba_mid = 0x08;
    distinct.lba_high_ext = 0x09;
    distinct.lba_high = 0x0A;
    distinct.device = 0x0B;
    distinct.command = 0x0C;
    // The sixteen bytes are 85h, the protocol with EXTEND, and the flags. Then come features,
    // count, LBA low, mid and high, each with its _ext half first, followed by device, command and
    // a zero byte. "every register in its place" gives each field a distinct value, and its 0Ch in
    // byte 1 is kSatDma << 1.
    const Case cases[] = {
        {"CRYPTO SCRAMBLE EXT", scramble, "85 07 00 00 11 00 00 43 70 00 79 00 72 40 B4 00"},
        {"SECURITY SET PASSWORD",
         {kSatPioDataOut, 0, 0, 0, 0, 0, 0, 0x40, 0xF1},
         "85 0A 00 00 00 00 00 00 00 00 00 00 00 40 F1 00"},
        {"SECURITY ERASE PREPARE",
         {kSatNonData, 0, 0, 0, 0, 0, 0, 0x40, 0xF3},
         "85 06 00 00 00 00 00 00 00 00 00 00 00 40 F3 00"},
        {"every register in its place", distinct, "85 0C 2E 01 02 03 04 05 06 07 08 09 0A 0B 0C 00"},
    };
    for (const Case& c : cases) {
        unsigned char cdb[16];
        std::memset(cdb, 0xCC, sizeof cdb);
        build_ata_block16(c.tf, cdb);
        EXPECT_EQ(hex(cdb, 16), c.bytes) << c.what;
    }
}

}  // namespace
