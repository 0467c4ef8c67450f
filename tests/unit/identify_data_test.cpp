// The typed views of IDENTIFY DEVICE and Identify Controller data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <morrowkeep/device/identify_data.h>

namespace {

// Writes `text` into an ATA string field: blank-padded, each pair of characters swapped.
void put_ata_text(AtaIdentifyData* id, size_t offset, size_t length, const std::string& text) {
    // Index i ^ 1 swaps each pair: for "AB", 'A' lands at offset + 1 and 'B' at offset. Positions
    // past the text get a blank, and a zero byte inside `text` is copied like any other character.
    for (size_t i = 0; i < length; ++i) id->bytes[offset + (i ^ 1)] = i < text.size() ? text[i] : ' ';
}

// Each case is written into all three fields, so one table checks that every getter undoes the
// pair swap, drops blanks at both ends and stops at a zero byte.
TEST(AtaIdentifyData, TextsAreSwappedBackAndTrimmed) {
    struct Case {
        const char* what;
        std::string raw;  // in reading order, before padding
        std::string text;
    };
    // With "ABC" the third character is paired with a padding blank; with "AB\0CD" the getter
    // stops at the zero, so "CD" never shows.
    const Case cases[] = {
        {"trailing blanks", "AB12", "AB12"},
        {"leading and trailing blanks", "   X9 Z  ", "X9 Z"},
        {"blanks only", "", ""},
        {"odd length", "ABC", "ABC"},
        {"a zero byte ends the text", std::string("AB\0CD", 5), "AB"},
    };
    for (const Case& c : cases) {
        // Zero-filled, so nothing outside the three written fields holds text.
        AtaIdentifyData id = {};
        put_ata_text(&id, AtaIdentifyData::kSerialOffset, AtaIdentifyData::kSerialLength, c.raw);
        put_ata_text(&id, AtaIdentifyData::kFirmwareOffset, AtaIdentifyData::kFirmwareLength, c.raw);
        put_ata_text(&id, AtaIdentifyData::kModelOffset, AtaIdentifyData::kModelLength, c.raw);
        EXPECT_EQ(id.serial(), c.text) << c.what;
        EXPECT_EQ(id.firmware(), c.text) << c.what;
        EXPECT_EQ(id.model(), c.text) << c.what;
    }
}

// Each text is written with no blank padding, so a getter that read past its own field's end would
// pick up the next field's characters.
TEST(AtaIdentifyData, FieldsDoNotRunIntoEachOther) {
    AtaIdentifyData id = {};
    put_ata_text(&id, AtaIdentifyData::kSerialOffset, AtaIdentifyData::kSerialLength, "SERIAL-0123456789-XY");
    put_ata_text(&id, AtaIdentifyData::kFirmwareOffset, AtaIdentifyData::kFirmwareLength, "FW-12345");
    put_ata_text(&id, AtaIdentifyData::kModelOffset, AtaIdentifyData::kModelLength,
                 "MODEL-NAME-FILLS-ALL-FORTY-CHARACTERS-40");
    EXPECT_EQ(id.serial(), "SERIAL-0123456789-XY");
    EXPECT_EQ(id.firmware(), "FW-12345");
    EXPECT_EQ(id.model(), "MODEL-NAME-FILLS-ALL-FORTY-CHARACTERS-40");
    // Serial at byte 20 (word 10) reads "ES" in memory: the pairs stand swapped.
    EXPECT_EQ(id.bytes[20], 'E');
    // put_ata_text puts 'S', the first character, at offset + 1 and 'E' at offset.
    EXPECT_EQ(id.bytes[21], 'S');
}

// Bit 15 picks the format: the short one counts 2-minute units in bits 7..0, the extended one in
// bits 14..0, and an all-ones count means "longer than", reported with one unit less. So 0x1234
// gives 52 units, or 104 minutes; 0xFFFF gives 0x7FFF, reported as 65,532 minutes and a lower
// bound; 0x80FF gives 510 minutes, since there only 0x7FFF is the maximum.
TEST(AtaIdentifyData, EraseTimeInBothFormats) {
    struct Case {
        const char* what;
        uint16_t word;
        unsigned minutes;
        bool lower_bound;
    };
    const Case cases[] = {
        {"no estimate", 0x0000, 0, false},
        {"short format", 0x0005, 10, false},
        {"short format ignores bits 14..8", 0x1234, 0x34 * 2, false},
        {"short format maximum: longer than 254 units", 0x00FF, 508, true},
        {"short format, one below the maximum", 0x00FE, 508, false},
        {"extended format", 0x8100, 0x100 * 2, false},
        {"extended format, 1 unit", 0x8001, 2, false},
        {"extended format maximum: longer than 32,766 units", 0xFFFF, 65532, true},
        {"extended format, one below the maximum", 0xFFFE, 65532, false},
        {"extended format: bits 7..0 all ones are no maximum", 0x80FF, 510, false},
    };
    for (const Case& c : cases) {
        for (bool enhanced : {false, true}) {
            AtaIdentifyData id = {};
            int word = enhanced ? AtaIdentifyData::kEnhancedEraseTimeWord : AtaIdentifyData::kNormalEraseTimeWord;
            // Stored low byte first: byte 2 * word holds bits 7..0.
            id.bytes[2 * word] = static_cast<unsigned char>(c.word);
            id.bytes[2 * word + 1] = static_cast<unsigned char>(c.word >> 8);
            EXPECT_EQ(id.erase_time_minutes(enhanced), c.minutes) << c.what << " enhanced=" << enhanced;
            EXPECT_EQ(id.erase_time_is_lower_bound(enhanced), c.lower_bound) << c.what << " enhanced=" << enhanced;
            // The other mode's word is left at 0.
            EXPECT_EQ(id.erase_time_minutes(!enhanced), 0u) << c.what;
        }
    }
}

// The table puts one flag in each of bits 0 to 5: supported, enabled, locked, frozen, count
// expired and enhanced erase. So 0x0009 sets supported and frozen, and 0xFFC0 sets only bits
// 6..15, leaving every flag clear.
TEST(AtaIdentifyData, SecurityBits) {
    struct Case {
        uint16_t word;
        bool supported, enabled, locked, frozen, expired, enhanced;
    };
    const Case cases[] = {
        {0x0000, false, false, false, false, false, false}, {0x0009, true, false, false, true, false, false},
        {0x0027, true, true, true, false, false, true},     {0x0011, true, false, false, false, true, false},
        {0xFFC0, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        AtaIdentifyData id = {};
        id.bytes[256] = static_cast<unsigned char>(c.word);  // word 128
        id.bytes[257] = static_cast<unsigned char>(c.word >> 8);
        // security() returns the raw word, including bits that name no flag.
        EXPECT_EQ(id.security(), c.word);
        EXPECT_EQ(id.security_bit(AtaIdentifyData::kSecuritySupported), c.supported) << std::hex << c.word;
        EXPECT_EQ(id.security_bit(AtaIdentifyData::kSecurityEnabled), c.enabled) << std::hex << c.word;
        EXPECT_EQ(id.security_bit(AtaIdentifyData::kSecurityLocked), c.locked) << std::hex << c.word;
        EXPECT_EQ(id.security_bit(AtaIdentifyData::kSecurityFrozen), c.frozen) << std::hex << c.word;
        EXPECT_EQ(id.security_bit(AtaIdentifyData::kSecurityCountExpired), c.expired) << std::hex << c.word;
        EXPECT_EQ(id.security_bit(AtaIdentifyData::kSecurityEnhancedEraseSupported), c.enhanced) << std::hex << c.word;
    }
}

// Unlike the ATA fields, these are read in memory order with no swap. The first 128 bytes are
// blanked so each text is blank-padded, and the blanks before "SN-0001" are trimmed.
TEST(NvmeIdentifyController, TextsInReadingOrderTrimmed) {
    NvmeIdentifyController id = {};
    std::memset(id.bytes, ' ', 128);
    std::memcpy(id.bytes + 4, "  SN-0001", 9);
    std::memcpy(id.bytes + 24, "Tarvik NV 512", 13);
    std::memcpy(id.bytes + 64, "1.2.3", 5);
    EXPECT_EQ(id.serial(), "SN-0001");
    EXPECT_EQ(id.model(), "Tarvik NV 512");
    EXPECT_EQ(id.firmware(), "1.2.3");
    // A zero in the model's first byte ends the text there, so the model reads as empty.
    id.bytes[24] = 0;
    EXPECT_EQ(id.model(), "");
}

}  // namespace
