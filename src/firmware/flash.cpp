#include "firmware/flash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <vector>

#include "firmware/boot_mode.h"
#include "firmware/device_mode.h"
#include "firmware/image.h"
#include "firmware/image_file.h"
#include "sys/sys.h"
#include "vendor/catalogue.h"

namespace {

const unsigned int kChunkSectors = 128;
const unsigned long kChunkBytes = kChunkSectors * 512;
const unsigned int kHeaderSectors = 4;
const unsigned int kHeaderSection = 0;
const unsigned int kCommonSection = 1;
const size_t kHeaderCompareBytes = 6;  // 'I' 'D', C and B
const int kReopenUnlockTries = 10;

struct FreeImage {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Writes and reads back the normal code; prints the failing piece.
bool programAndVerify(int fd, unsigned char* header, unsigned char* normal) {
    const unsigned int c = m_Flash_CommonSize;
    const unsigned int bank = m_Flash_BankNum + m_Flash_DDRSize;
    const unsigned int commonChunks = c / kChunkSectors, commonRest = c % kChunkSectors;
    const unsigned int bankChunks = bank / kChunkSectors, bankRest = bank % kChunkSectors;
    unsigned char* common = normal + kHeaderSectors * 512;
    unsigned char* bankStart = normal + (kHeaderSectors + c) * 512ul;

    if (!SETIMMX_Orvane(fd, header, 0, 512)) {
        std::printf("SETIMMX Failed R\n");
        return false;
    }
    if (!ISPProgramFlash_ATA(fd, normal, kHeaderSectors, kHeaderSection, 0)) {
        std::printf("Program Flash Code_Header Failed !!\n");
        return false;
    }
    for (unsigned int i = 0; i < commonChunks; ++i) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        if (!ISPProgramFlash_ATA(fd, common + i * kChunkBytes, kChunkSectors, kCommonSection, i)) {
            std::printf("ISP Prog Flash Code_Common-%d Failed !!\n", static_cast<int>(i));
            return false;
        }
    }
    if (commonRest != 0) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        if (!ISPProgramFlash_ATA(fd, common + commonChunks * kChunkBytes, commonRest, kCommonSection, commonChunks)) {
            std::printf("Program Flash Code_Common-remainder Failed !!\n");
            return false;
        }
    }
    for (unsigned int i = 0; i < bankChunks; ++i) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        if (!ISPProgramFlash2_ATA(fd, bankStart + i * kChunkBytes, kChunkSectors, 0)) {
            std::printf("Program Flash Code_Bank-%d Failed !!\n", static_cast<int>(i));
            return false;
        }
    }
    if (bankRest != 0) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        if (!ISPProgramFlash2_ATA(fd, bankStart + bankChunks * kChunkBytes, bankRest, 0)) {
            std::printf("Program Flash I_Code-remainder Failed !!\n");
            return false;
        }
    }

    std::vector<unsigned char> verify(kChunkBytes);
    if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
    std::memset(verify.data(), 0, kHeaderSectors * 512);
    if (!ISPVerifyFlash_ATA(fd, verify.data(), kHeaderSectors, kHeaderSection, 0)) {
        std::printf("ISP-Verify Flash Code_Header Failed !!\n");
        return false;
    }
    if (std::memcmp(verify.data(), normal, kHeaderCompareBytes) != 0) {
        std::printf("Compare Flash Code_Header Failed !\n");
        return false;
    }
    for (unsigned int i = 0; i < commonChunks; ++i) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        std::memset(verify.data(), 0, kChunkBytes);
        if (!ISPVerifyFlash_ATA(fd, verify.data(), kChunkSectors, kCommonSection, i)) {
            std::printf("Verify Flash Code_Common-%d Failed !!\n", static_cast<int>(i));
            return false;
        }
        if (std::memcmp(verify.data(), common + i * kChunkBytes, kChunkBytes) != 0) {
            std::printf("Compare Flash Code_Common-%d Failed !\n", static_cast<int>(i));
            return false;
        }
    }
    if (commonRest != 0) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        std::memset(verify.data(), 0, commonRest * 512ul);
        if (!ISPVerifyFlash_ATA(fd, verify.data(), commonRest, kCommonSection, commonChunks)) {
            std::printf("Program Flash Code_(Common-remainder) Failed !!\n");
            return false;
        }
        if (std::memcmp(verify.data(), common + commonChunks * kChunkBytes, commonRest * 512ul) != 0) {
            std::printf("Compare Flash Code_Common-remainder Failed !\n");
            return false;
        }
    }
    for (unsigned int i = 0; i < bankChunks; ++i) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        std::memset(verify.data(), 0, kChunkBytes);
        if (!ISPVerifyFlash2_ATA(fd, verify.data(), kChunkSectors, 0)) {
            std::printf("ISP-Read Back Flash Code_Bank-%d Failed !!\n", static_cast<int>(i));
            return false;
        }
        if (std::memcmp(verify.data(), bankStart + i * kChunkBytes, kChunkBytes) != 0) {
            std::printf("Compare Flash Code_Bank-%d Failed !!\n", static_cast<int>(i));
            return false;
        }
    }
    if (bankRest != 0) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return false;
        std::memset(verify.data(), 0, bankRest * 512ul);
        if (!ISPVerifyFlash2_ATA(fd, verify.data(), bankRest, 0)) {
            std::printf("ISP Verify Flash Code_(ICode-remainder) Failed !!\n");
            return false;
        }
        if (std::memcmp(verify.data(), bankStart + bankChunks * kChunkBytes, bankRest * 512ul) != 0) {
            std::printf("Compare Flash I_Code-remainder Failed !\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int ISPProgFlash(int fd) {
    long length = 0;
    std::unique_ptr<unsigned char, FreeImage> image(LoadFirmwareImage(1, 0, &length));
    if (!image) return 0;
    unsigned char* header = image.get();  // every unlock carries the image header
    unsigned char* normal = image.get() + 512 + m_PRAMCodeSize;
    if (!programAndVerify(fd, header, normal)) return 0;

    if (!ISPJumpMode(fd, 0)) return 0;
    sys_sleep(2);
    std::printf("waiting SSD ready\n");
    int drive = sys_open(gdrvName_new, O_RDWR);
    for (int i = 0; i < kReopenUnlockTries; ++i) {
        if (SETIMMX_Orvane(drive, header, 0, 512)) break;
        sys_sleep(3);
    }
    image.reset();
    Check_Tarvik_device(drive);
    if (drive >= 0) sys_close(drive);
    if (m_ROMMode) {
        std::printf("ISP Prog Flash OK!!\n");
        return 1;
    }
    std::printf("Not successfully running on Normal Code Now !!\n");
    return 0;
}
