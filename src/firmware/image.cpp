#include <morrowkeep/firmware/image.h>

#include <cstdio>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/library_output.h>

uint64_t m_PRAMCodeSize;
uint64_t m_FlashCodeSize;
uint64_t m_tempBurnerCodeSize;
uint32_t Burner_ICode_StartArrress;
uint32_t m_Flash_CommonSize;
uint32_t m_Flash_BankNum;
uint32_t m_Flash_DDRSize;

namespace {

// The image header is big-endian, the normal-code header little-endian.
const uint64_t kHeaderSize = 512;
const uint64_t kNormalHeaderFields = 8;  // 'I' 'D' C B D

}  // namespace

ImageChecksums image_header_checksums(const unsigned char* header) {
    return {get_be16(header + kImageBurnerChecksumAt), get_be16(header + kImageNormalChecksumAt),
            get_be16(header + kImageICodeChecksumAt)};
}

int GetCheckSum(const unsigned char* data, uint64_t length) {
    unsigned int sum = 0;
    for (uint64_t i = 0; i < length; ++i) sum = (sum + data[i]) & 0xFFFF;
    return static_cast<int>(sum);
}

bool BINHeaderCheck(const unsigned char* image, uint64_t length, int mode) {
    out_printf(OutputLevel::Progress, "        BINHeaderCheck....");
    // The header fields sit at fixed offsets: a shorter image has none to read.
    if (length < kHeaderSize) {
        out_printf(OutputLevel::Failure, "\nBINHeaderCheck: Image shorter than its 512-byte header (%lu bytes) !!!\n",
                   static_cast<unsigned long>(length));
        return false;
    }
    if (image[0] != 'P' || image[1] != 'S' || image[510] != 0x55 || image[511] != 0xAA) {
        out_printf(OutputLevel::Failure, "\nBINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!\n");
        return false;
    }
    uint32_t ic_type = get_be16(image + 2);
    if (ic_type != 3109) {
        out_printf(OutputLevel::Failure, "\nBINHeaderCheck: IC Type on Header NOT 3109 -(%d) !!!\n",
                   static_cast<int>(ic_type));
        return false;
    }
    m_PRAMCodeSize = get_be32(image + 7);
    m_FlashCodeSize = get_be32(image + 14);
    m_tempBurnerCodeSize = get_be32(image + 125);
    const uint64_t p = m_PRAMCodeSize, f = m_FlashCodeSize, t = m_tempBurnerCodeSize;
    // Sections plus the header, with or without a trailing block; this also keeps every section
    // read below inside the image.
    if (p + f + t != length - kHeaderSize && p + f + t != length - 2 * kHeaderSize) {
        out_printf(OutputLevel::Failure, "\nChaeck File Size NOT matched: %ld != %ld+%ld+%ld !!!\n",
                   static_cast<long>(length - kHeaderSize), static_cast<long>(p), static_cast<long>(f),
                   static_cast<long>(t));
        return false;
    }
    const unsigned char* burner = image + kHeaderSize;
    const unsigned char* normal = burner + p;
    const unsigned char* icode = normal + f;
    if (p != 0) {
        int stored = static_cast<int>(get_be16(image + kImageBurnerChecksumAt)), computed = GetCheckSum(burner, p);
        if (stored != computed) {
            out_printf(OutputLevel::Failure, "\nBINHeaderCheck: PRAM Code CHKSUM NOT matched (%04x-%04x) !!!\n", stored,
                       computed);
            return false;
        }
    }
    if (f != 0) {
        int stored = static_cast<int>(get_be16(image + kImageNormalChecksumAt)), computed = GetCheckSum(normal, f);
        if (stored != computed) {
            out_printf(OutputLevel::Failure, "\nBINHeaderCheck: Normal Code CHKSUM NOT matched (%04x-%04x) !!!\n",
                       stored, computed);
            return false;
        }
    }
    if (t != 0) {
        int stored = static_cast<int>(get_be16(image + kImageICodeChecksumAt)), computed = GetCheckSum(icode, t);
        if (stored != computed) {
            out_printf(OutputLevel::Failure, "\nBINHeaderCheck: Burner ICode CHKSUM NOT matched (%04x-%04x) !!!\n",
                       stored, computed);
            return false;
        }
        Burner_ICode_StartArrress = get_be32(image + 131);
    }
    if (mode != 1) {
        out_printf(OutputLevel::Result, "OK\n");
        return true;
    }
    // The normal-code header fields are read at fixed offsets: a shorter normal code has none.
    if (f < kNormalHeaderFields) {
        out_printf(OutputLevel::Failure,
                   "\nNormal Code Header check failed: normal code shorter than its header (%lu bytes)\n",
                   static_cast<unsigned long>(f));
        return false;
    }
    if (normal[0] != 'I' || normal[1] != 'D') {
        out_printf(OutputLevel::Failure, "\nNormal Code Header check failed: Byte-0-1(ID): %c %c\n", normal[0],
                   normal[1]);
        return false;
    }
    m_Flash_CommonSize = get_le16(normal + 2);
    m_Flash_BankNum = get_le16(normal + 4);
    m_Flash_DDRSize = get_le16(normal + 6);
    uint32_t s = (m_Flash_CommonSize + m_Flash_BankNum + m_Flash_DDRSize + 4) * 512u;
    if (f != s && f != s + 512u) {
        out_printf(OutputLevel::Failure, "\nNormal Code Header:cal. size(%lu) != get size.(%lu)\n",
                   static_cast<unsigned long>(s), static_cast<unsigned long>(f));
        return false;
    }
    out_printf(OutputLevel::Result, "OK\n");
    return true;
}
