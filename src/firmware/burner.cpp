#include "firmware/burner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "firmware/boot_mode.h"
#include "firmware/device_mode.h"
#include "firmware/image.h"
#include "firmware/image_file.h"
#include "firmware/registers.h"
#include "sys/sys.h"
#include "vendor/catalogue.h"

namespace {

const unsigned int kChunkSectors = 128;  // one PRAM window, 64 KiB
const unsigned long kChunkBytes = kChunkSectors * 512;
const unsigned int kICodeSectors = 32;   // one copy-engine block, 16 KiB
const unsigned long kICodeBytes = kICodeSectors * 512;
const unsigned int kICodeWindow = 1;
const int kFirstUnlockTries = 10;
const int kCopyPolls = 60;  // a copy engine still busy after a minute is not coming back

const unsigned int kCopySource = 0xFC001008u;
const unsigned int kCopyDestination = 0xFC001028u;
const unsigned int kCopyLength = 0xFC00102Cu;
const unsigned int kCopyControl = 0xFC001000u;

struct FreeImage {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Copies the I-code block just written to PRAM window 1 to its load address and waits for it.
bool copyICodeBlock(int fd, unsigned int destination) {
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopySource, kICodeWindow * kChunkBytes, 4)) return false;
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyDestination, destination, 4)) return false;
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyLength, kICodeBytes, 4)) return false;
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyControl, 0x1000, 4)) return false;
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyControl, 1, 1)) return false;
    for (int poll = 0; poll < kCopyPolls; ++poll) {
        sys_sleep(1);
        if (!WriteRead_4Byte_Reg_ATA(fd, 1, kCopyControl, 0, 1)) return false;
        if ((TmpBuf[0] & 1) == 0) return true;
    }
    std::printf("ISP Copy PRAM_ICode Failed: copy engine still busy after %d polls !!\n", kCopyPolls);
    return false;
}

}  // namespace

int ISPProgPRAM(int fd) {
    long length = 0;
    std::unique_ptr<unsigned char, FreeImage> image(LoadFirmwareImage(0, kBurnerImageBuffer, &length));
    if (!image) return 0;
    unsigned char* header = image.get();  // every unlock carries the image header
    unsigned char* burner = image.get() + 512;

    for (int i = 0; i < kFirstUnlockTries; ++i) {
        if (SETIMMX_Orvane(fd, header, 0, 512)) break;
        sys_sleep(5);
    }

    const uint64_t p = m_PRAMCodeSize, f = m_FlashCodeSize, t = m_tempBurnerCodeSize;
    if (t != 0 && p > kChunkBytes) {
        std::printf("[AbNormal] Burner ICCM code > 64KB.\n");
        return 0;
    }
    const unsigned int sectors = static_cast<unsigned int>((p + 511) / 512);
    const unsigned int chunks = sectors / kChunkSectors;
    const unsigned int remainder = sectors % kChunkSectors;
    std::printf("ISP Program PRAM Code.....\n");
    for (unsigned int i = 0; i < chunks; ++i) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return 0;
        if (!ISPProgramPRAM_ATA(fd, image.get() + 512 + i * kChunkBytes, kChunkSectors, i)) {
            std::printf("ISP Program PRAM_Common_%d Failed !!\n", static_cast<int>(i));
            return 0;
        }
    }
    if (remainder != 0) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return 0;
        if (!ISPProgramPRAM_ATA(fd, image.get() + 512 + chunks * kChunkBytes, remainder, chunks)) {
            std::printf("ISP Program PRAM_Common_remainder Failed !!\n");
            return 0;
        }
    }

    std::printf("ISP Verify PRAM Code.....\n");
    std::vector<unsigned char> verify(kChunkBytes);
    for (unsigned int i = 0; i < chunks; ++i) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return 0;
        std::memset(verify.data(), 0, kChunkBytes);
        if (!ISPVerifyPRAM_ATA(fd, verify.data(), kChunkSectors, i)) {
            std::printf("     Verify PRAM_%d Fail !!\n", static_cast<int>(i));
            return 0;
        }
        if (std::memcmp(verify.data(), burner + i * kChunkBytes, kChunkBytes) != 0) {
            std::printf("     Compare PRAM Code_Common_%d error !!\n", static_cast<int>(i));
            return 0;
        }
    }
    if (remainder != 0) {
        if (!SETIMMX_Orvane(fd, header, 0, 512)) return 0;
        std::memset(verify.data(), 0, remainder * 512ul);
        if (!ISPVerifyPRAM_ATA(fd, verify.data(), remainder, chunks)) {
            std::printf("     Verify PRAM_remainder Failed !!\n");
            return 0;
        }
        if (std::memcmp(verify.data(), burner + chunks * kChunkBytes, remainder * 512ul) != 0) {
            std::printf("     Compare PRAM Code_Common_remainder error !\n");
            return 0;
        }
    }

    if (t != 0) {
        unsigned char* icode = burner + p + f;
        const uint64_t blocks = (t / 512) / kICodeSectors;
        for (uint64_t j = 0; j < blocks; ++j) {
            if (!SETIMMX_Orvane(fd, header, 0, 512)) return 0;
            // The block is written to PRAM window 1 and copied from there.
            if (!ISPProgramPRAM_ATA(fd, icode + j * kICodeBytes, kICodeSectors,
                                    kICodeWindow)) {
                std::printf("ISP Program PRAM_ICode Failed !!\n");
                return 0;
            }
            unsigned int destination = Burner_ICode_StartArrress + static_cast<unsigned int>(j * kICodeBytes);
            if (!copyICodeBlock(fd, destination)) return 0;
        }
    }

    image.reset();
    if (!ISPJumpMode(fd, 3)) return 0;
    sys_sleep(2);
    Check_Tarvik_device_path(fd, 3);
    if (m_BurnMode) return 1;
    std::printf("Not successfully running on Burner Code Now !\n");
    return 0;
}
