/*
 * Checks a FW.BIN image held in memory and publishes its section sizes. check_image_header makes
 * the checks in a fixed order (length, signature, IC type, section sizes, the three 16-bit
 * checksums, then in mode 1 the normal-code header) and stops at the first one that fails. It
 * writes each size global as soon as it reads it, so a failure leaves the globals it already read
 * set from this image. BINHeaderCheck prints around the verdict, and image_header_failure_name
 * names each failure for reports.
 */
#include <morrowkeep/firmware/image.h>

#include <algorithm>
#include <cstdarg>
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
    // The sum is masked at every step, so it stays modulo 65536: a running total of 0x10005
    // becomes 0x0005.
    for (uint64_t i = 0; i < length; ++i) sum = (sum + data[i]) & 0xFFFF;
    return static_cast<int>(sum);
}

namespace {

// A failed check and its line, formatted as printf would.
ImageHeaderCheck failure(ImageHeaderFailure which, const char* format, ...) __attribute__((format(printf, 2, 3)));
ImageHeaderCheck failure(ImageHeaderFailure which, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length it would have written, so a long line is cut to the 255 bytes
    // that fit (n=300 keeps 255), and an encoding error (negative n) keeps an empty reason.
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ImageHeaderCheck r;
    r.failed = which;
    r.reason.assign(line, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1));
    return r;
}

}  // namespace

ImageHeaderCheck check_image_header(const unsigned char* image, uint64_t length, int mode) {
    using F = ImageHeaderFailure;
    // The header fields sit at fixed offsets: a shorter image has none to read.
    if (length < kHeaderSize)
        return failure(F::ImageTooShort, "BINHeaderCheck: Image shorter than its 512-byte header (%lu bytes) !!!",
                       static_cast<unsigned long>(length));
    if (image[0] != 'P' || image[1] != 'S' || image[510] != 0x55 || image[511] != 0xAA)
        return failure(F::Signature, "BINHeaderCheck: Invalid Header(Don't have PS-55AA) !!!");
    // The IC type is a big-endian 16-bit value at byte 2.
    uint32_t ic_type = get_be16(image + 2);
    if (ic_type != 3109)
        return failure(F::ChipType, "BINHeaderCheck: IC Type on Header NOT 3109 -(%d) !!!", static_cast<int>(ic_type));
    // The three sizes are big-endian 32-bit values at bytes 7, 14 and 125. They are stored before
    // the size check, so they stay set even when that check fails.
    m_PRAMCodeSize = get_be32(image + 7);
    m_FlashCodeSize = get_be32(image + 14);
    m_tempBurnerCodeSize = get_be32(image + 125);
    const uint64_t p = m_PRAMCodeSize, f = m_FlashCodeSize, t = m_tempBurnerCodeSize;
    // Sections plus the header, with or without a trailing block; this also keeps every section
    // read below inside the image.
    if (p + f + t != length - kHeaderSize && p + f + t != length - 2 * kHeaderSize)
        return failure(F::FileSize, "Chaeck File Size NOT matched: %ld != %ld+%ld+%ld !!!",
                       static_cast<long>(length - kHeaderSize), static_cast<long>(p), static_cast<long>(f),
                       static_cast<long>(t));
    // The sections lie back to back after the header: burner code, then normal code, then I-code.
    const unsigned char* burner = image + kHeaderSize;
    const unsigned char* normal = burner + p;
    const unsigned char* icode = normal + f;
    // A section of size 0 has no checksum checked.
    if (p != 0) {
        int stored = static_cast<int>(get_be16(image + kImageBurnerChecksumAt)), computed = GetCheckSum(burner, p);
        if (stored != computed)
            return failure(F::BurnerChecksum, "BINHeaderCheck: PRAM Code CHKSUM NOT matched (%04x-%04x) !!!", stored,
                           computed);
    }
    if (f != 0) {
        int stored = static_cast<int>(get_be16(image + kImageNormalChecksumAt)), computed = GetCheckSum(normal, f);
        if (stored != computed)
            return failure(F::NormalChecksum, "BINHeaderCheck: Normal Code CHKSUM NOT matched (%04x-%04x) !!!", stored,
                           computed);
    }
    if (t != 0) {
        int stored = static_cast<int>(get_be16(image + kImageICodeChecksumAt)), computed = GetCheckSum(icode, t);
        if (stored != computed)
            return failure(F::ICodeChecksum, "BINHeaderCheck: Burner ICode CHKSUM NOT matched (%04x-%04x) !!!", stored,
                           computed);
        // The I-code load address is a big-endian 32-bit value at byte 131, read only when an
        // I-code is present.
        Burner_ICode_StartArrress = get_be32(image + 131);
    }
    // Any mode other than 1 passes here without reading the normal-code header.
    if (mode != 1) return {};
    // The normal-code header fields are read at fixed offsets: a shorter normal code has none.
    if (f < kNormalHeaderFields)
        return failure(F::NormalHeaderTooShort,
                       "Normal Code Header check failed: normal code shorter than its header (%lu bytes)",
                       static_cast<unsigned long>(f));
    if (normal[0] != 'I' || normal[1] != 'D')
        return failure(F::NormalHeaderId, "Normal Code Header check failed: Byte-0-1(ID): %c %c", normal[0], normal[1]);
    // The sizes are little-endian 16-bit sector counts, unlike the big-endian image header.
    m_Flash_CommonSize = get_le16(normal + 2);
    m_Flash_BankNum = get_le16(normal + 4);
    m_Flash_DDRSize = get_le16(normal + 6);
    // The extra 4 sectors match the header sectors that ISPProgFlash writes before the common
    // section. Example: C=2, B=3 and D=1 give (2+3+1+4)*512 = 5120, so F must be 5120, or 5632
    // with a trailing sector.
    uint32_t s = (m_Flash_CommonSize + m_Flash_BankNum + m_Flash_DDRSize + 4) * 512u;
    if (f != s && f != s + 512u)
        return failure(F::NormalSectionSizes, "Normal Code Header:cal. size(%lu) != get size.(%lu)",
                       static_cast<unsigned long>(s), static_cast<unsigned long>(f));
    return {};
}

bool BINHeaderCheck(const unsigned char* image, uint64_t length, int mode) {
    // No line end is printed here, so "OK" lands on the same line while a failure starts a new
    // one.
    out_printf(OutputLevel::Progress, "        BINHeaderCheck....");
    ImageHeaderCheck r = check_image_header(image, length, mode);
    if (!r.passed()) {
        // As bytes: a reason may hold a NUL (an ID byte of 00h).
        std::string text = "\n" + r.reason + "\n";
        out_text(OutputLevel::Failure, text.data(), text.size());
        return false;
    }
    out_printf(OutputLevel::Result, "OK\n");
    return true;
}

const char* image_header_failure_name(ImageHeaderFailure failure) {
    switch (failure) {
        case ImageHeaderFailure::None: return "none";
        case ImageHeaderFailure::ImageTooShort: return "image_too_short";
        case ImageHeaderFailure::Signature: return "signature";
        case ImageHeaderFailure::ChipType: return "chip_type";
        case ImageHeaderFailure::FileSize: return "file_size";
        case ImageHeaderFailure::BurnerChecksum: return "burner_code_checksum";
        case ImageHeaderFailure::NormalChecksum: return "normal_code_checksum";
        case ImageHeaderFailure::ICodeChecksum: return "burner_icode_checksum";
        case ImageHeaderFailure::NormalHeaderTooShort: return "normal_header_too_short";
        case ImageHeaderFailure::NormalHeaderId: return "normal_header_id";
        case ImageHeaderFailure::NormalSectionSizes: return "normal_section_sizes";
    }
    // Reached only for a value outside the enumerators, because the switch has no default.
    return "unknown";
}
