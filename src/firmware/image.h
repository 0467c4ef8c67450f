// The firmware image FW.BIN: a 512-byte image header, the burner code, the normal code and an
// optional burner I-code. BINHeaderCheck checks an image held in memory and publishes its
// section sizes in the globals below, from which the programming flows address the sections.
// Threads: the header check writes process-wide globals: one check, and the flow that uses it, at a time.
#pragma once

#include <cstdint>
#include <string>

// Written by BINHeaderCheck as it reaches them; nothing resets them.
extern uint64_t m_PRAMCodeSize;             // P, burner code bytes
extern uint64_t m_FlashCodeSize;            // F, normal code bytes
extern uint64_t m_tempBurnerCodeSize;       // T, burner I-code bytes (0: none)
extern uint32_t Burner_ICode_StartArrress;  // I-code load address, only set when T is not 0
extern uint32_t m_Flash_CommonSize;         // C, common section sectors (normal-code mode only)
extern uint32_t m_Flash_BankNum;            // B, bank sectors
extern uint32_t m_Flash_DDRSize;            // D, DDR sectors

// The image header's stored checksums (big-endian 16-bit) of the three sections.
enum : int { kImageBurnerChecksumAt = 11, kImageNormalChecksumAt = 18, kImageICodeChecksumAt = 129 };
struct ImageChecksums {
    uint16_t burner_code, normal_code, burner_icode;
};
// Reads them from a header of at least 512 bytes. Never fails.
ImageChecksums image_header_checksums(const unsigned char* header);

// 16-bit sum of `length` bytes.
int GetCheckSum(const unsigned char* data, uint64_t length);

// Checks an image of `length` bytes (the whole file). Mode 1 also checks the normal-code header.
// Prints its progress and the first failure on standard output.
bool BINHeaderCheck(const unsigned char* image, uint64_t length, int mode);

// The header check that failed, in the order BINHeaderCheck makes them.
enum class ImageHeaderFailure {
    None,                  // every check passed
    ImageTooShort,         // shorter than the 512-byte header
    Signature,             // no 'P' 'S' at 0, no 55h AAh at 510
    ChipType,              // the IC type is not 3109
    FileSize,              // the sections and the header do not add up to the file's size
    BurnerChecksum,        // burner code
    NormalChecksum,        // normal code
    ICodeChecksum,         // burner I-code
    NormalHeaderTooShort,  // mode 1: normal code shorter than its header
    NormalHeaderId,        // mode 1: no 'I' 'D' at the normal code's start
    NormalSectionSizes,    // mode 1: the normal code's size is not its sections' sum
};

// A header check's verdict as a value: which check failed, and the line BINHeaderCheck prints
// for it (empty when none failed).
struct ImageHeaderCheck {
    ImageHeaderFailure failed = ImageHeaderFailure::None;
    std::string reason;
    bool passed() const { return failed == ImageHeaderFailure::None; }
};

// The same checks as BINHeaderCheck, writing the same globals as it reaches them, but printing
// nothing. Never fails: a broken image is a verdict.
ImageHeaderCheck check_image_header(const unsigned char* image, uint64_t length, int mode);

// A short stable name of each failure for reports: "none", "image_too_short", "signature",
// "chip_type", "file_size", "burner_code_checksum", "normal_code_checksum",
// "burner_icode_checksum", "normal_header_too_short", "normal_header_id",
// "normal_section_sizes".
const char* image_header_failure_name(ImageHeaderFailure failure);
