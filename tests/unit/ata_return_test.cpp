// SPDX-License-Identifier: Apache-2.0
// The registers handed back in an ATA Status Return descriptor: 48-bit and 28-bit, the
// descriptor after another one, and sense that carries none.
#include <gtest/gtest.h>

#include <string>

#include "device/ata_return.h"

namespace {

// Descriptor sense: the header, `before` (other descriptors), the ATA Status Return descriptor.
std::string descriptor(bool extend, const std::string& before = "") {
    std::string s("\x72\x01\x00\x1D\x00\x00\x00\x00", 8);
    s += before;
    s += std::string("\x09\x0C", 2) + static_cast<char>(extend ? 1 : 0) +
         std::string("\x04\x80\x12\xA1\x34\xA2\x56\xA3\x78\x40\x50", 11);
    s[7] = static_cast<char>(s.size() - 8);
    return s;
}

TEST(AtaReturn, RegistersFromTheStatusReturnDescriptor) {
    struct Case {
        const char* what;
        std::string sense;
        bool present;
        uint16_t count;
        uint64_t lba;
    } cases[] = {
        {"48-bit", descriptor(true), true, 0x8012, 0xA3A2A1785634ull},
        {"28-bit: the upper halves are not the command's", descriptor(false), true, 0x0012, 0x785634},
        {"after another descriptor", descriptor(true, std::string("\x00\x02\xEE\xEE", 4)), true, 0x8012,
         0xA3A2A1785634ull},
        {"fixed sense", std::string("\x70\x00\x0B\x00\x00\x00\x00\x0A", 8) + std::string(10, '\0'), false, 0, 0},
        {"cut short", descriptor(true).substr(0, 16), false, 0, 0},
        {"nothing", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        AtaReturnRegisters r = ata_return_registers(reinterpret_cast<const unsigned char*>(c.sense.data()),
                                                    static_cast<int>(c.sense.size()));
        EXPECT_EQ(r.present, c.present) << c.what;
        EXPECT_EQ(r.count, c.count) << c.what;
        EXPECT_EQ(r.lba, c.lba) << c.what;
        if (c.present) {
            EXPECT_EQ(r.error, 0x04) << c.what;
            EXPECT_EQ(r.status, 0x50) << c.what;
        }
    }
}

}  // namespace
