// The firmware image FW.BIN: a 512-byte image header, the burner code, the normal code and an
// optional burner I-code. BINHeaderCheck checks an image held in memory and publishes its
// section sizes in the globals below, from which the programming flows address the sections.
#pragma once

#include <cstdint>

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
