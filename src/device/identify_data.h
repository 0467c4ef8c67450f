// Typed views of the identity data that drives return: ATA IDENTIFY DEVICE (512 bytes) and NVMe
// Identify Controller (4096 bytes). The byte offsets live here and nowhere else.
// Threads: any thread; nothing here holds state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <morrowkeep/device/byte_order.h>

// IDENTIFY DEVICE data: 256 little-endian words; texts carry each word's two characters swapped.
struct AtaIdentifyData {
    unsigned char bytes[512];

    static constexpr size_t kSerialOffset = 20, kSerialLength = 20;
    static constexpr size_t kFirmwareOffset = 46, kFirmwareLength = 8;
    static constexpr size_t kModelOffset = 54, kModelLength = 40;
    // Words 108..115: the world wide name and the room kept for its 128-bit form.
    static constexpr size_t kWorldWideNameOffset = 216, kWorldWideNameLength = 16;
    static constexpr int kNormalEraseTimeWord = 89, kEnhancedEraseTimeWord = 90, kSecurityWord = 128;

    // Bits of the security word.
    enum : uint16_t {
        kSecuritySupported = 0x0001,
        kSecurityEnabled = 0x0002,
        kSecurityLocked = 0x0004,
        kSecurityFrozen = 0x0008,
        kSecurityCountExpired = 0x0010,
        kSecurityEnhancedEraseSupported = 0x0020,
        kSecurityLevelMaximum = 0x0100,
    };

    // Word n (0..255); the security word; true when the given security bit is set.
    uint16_t word(int n) const { return get_le16(bytes + 2 * n); }
    uint16_t security() const { return word(kSecurityWord); }
    bool security_bit(uint16_t bit) const { return (security() & bit) != 0; }

    // The texts in reading order with the blanks at both ends cut.
    std::string serial() const;
    std::string firmware() const;
    std::string model() const;

    // The drive's estimate for SECURITY ERASE UNIT in minutes (words 89 and 90, units of 2
    // minutes, in the short or the extended format); 0 when the drive gives none.
    unsigned erase_time_minutes(bool enhanced) const;
    // True when the word holds the format's largest value: the estimate is then "longer than"
    // erase_time_minutes() (508 in the short format, 65,532 in the extended one).
    bool erase_time_is_lower_bound(bool enhanced) const;
};
static_assert(sizeof(AtaIdentifyData) == 512, "IDENTIFY DEVICE data is one sector");

// Identify Controller data (CNS 1): texts in reading order, blank-padded.
struct NvmeIdentifyController {
    unsigned char bytes[4096];

    static constexpr size_t kSerialOffset = 4, kSerialLength = 20;
    static constexpr size_t kModelOffset = 24, kModelLength = 40;
    static constexpr size_t kFirmwareOffset = 64, kFirmwareLength = 8;
    static constexpr size_t kSanitizeCapabilitiesOffset = 328, kFormatAttributesOffset = 524;

    // FNA: what a Format NVM reaches and offers.
    enum : uint8_t {
        kFormatAppliesToAll = 0x01,       // a format of any namespace formats all of them
        kSecureEraseAppliesToAll = 0x02,  // a secure erase of any namespace erases all of them
        kCryptoEraseSupported = 0x04,
    };
    // SANICAP: the sanitize actions the controller offers.
    enum : uint32_t { kSanitizeCrypto = 0x01, kSanitizeBlock = 0x02, kSanitizeOverwrite = 0x04 };

    uint8_t format_attributes() const { return bytes[kFormatAttributesOffset]; }
    uint32_t sanitize_capabilities() const { return get_le32(bytes + kSanitizeCapabilitiesOffset); }

    std::string serial() const;
    std::string firmware() const;
    std::string model() const;
};
static_assert(sizeof(NvmeIdentifyController) == 4096, "Identify Controller data is 4 KiB");
