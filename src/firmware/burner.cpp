/*
 * Loads the burner image, programs its PRAM code into windows in pieces, and verifies them. Any
 * I-code is then written block by block through PRAM window 1, and each block is copied by the
 * copy engine to its load address. Finally the controller jumps and is rescanned. The function
 * returns 1 only when m_BurnMode shows the burner code running and 0 on any failure. The code
 * sizes come from m_PRAMCodeSize, m_FlashCodeSize and m_tempBurnerCodeSize.
 */
#include <morrowkeep/firmware/burner.h>

#include <cstdio>
#include <vector>

#include <morrowkeep/device/library_output.h>
#include <morrowkeep/firmware/boot_mode.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/image.h>
#include "firmware/image_file.h"
#include "firmware/pieces.h"
#include <morrowkeep/firmware/registers.h>
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

// 32 sectors * 512 bytes = 16384 bytes per block.
const unsigned int kICodeSectors = 32;  // one copy-engine block, 16 KiB
const unsigned long kICodeBytes = kICodeSectors * 512;
const unsigned int kICodeWindow = 1;
const int kFirstUnlockTries = 10;
// Polls are one second apart, so this is about a minute in all.
const int kCopyPolls = 60;  // a copy engine still busy after a minute is not coming back

// These are the copy engine's source, destination, length and control registers.
const unsigned int kCopySource = 0xFC001008u;
const unsigned int kCopyDestination = 0xFC001028u;
const unsigned int kCopyLength = 0xFC00102Cu;
const unsigned int kCopyControl = 0xFC001000u;

const PieceTexts kBurnerTexts = {"ISP Program PRAM_Common_%d Failed !!\n", "     Verify PRAM_%d Fail !!\n",
                                 "     Compare PRAM Code_Common_%d error !!\n"};
const PieceTexts kBurnerRestTexts = {"ISP Program PRAM_Common_remainder Failed !!\n",
                                     "     Verify PRAM_remainder Failed !!\n",
                                     "     Compare PRAM Code_Common_remainder error !\n"};
// I-code blocks are programmed, never read back.
const PieceTexts kICodeTexts = {"ISP Program PRAM_ICode Failed !!\n", nullptr, nullptr};

// Copies the I-code block just written to PRAM window 1 to its load address and waits for it.
bool copy_icode_block(int fd, unsigned int destination) {
    // The source is window 1's address in PRAM, kICodeWindow times kPieceBytes.
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopySource, kICodeWindow * kPieceBytes, 4)) return false;
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyDestination, destination, 4)) return false;
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyLength, kICodeBytes, 4)) return false;
    // The control register is written twice in this order to start the copy. Polling then reads it
    // back into TmpBuf.
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyControl, 0x1000, 4)) return false;
    if (!WriteRead_4Byte_Reg_ATA(fd, 0, kCopyControl, 1, 1)) return false;
    for (int poll = 0; poll < kCopyPolls; ++poll) {
        sys_sleep(1);
        if (!WriteRead_4Byte_Reg_ATA(fd, 1, kCopyControl, 0, 1)) return false;
        // Bit 0 clear means the engine has finished.
        if ((TmpBuf[0] & 1) == 0) return true;
    }
    out_printf(OutputLevel::Failure, "ISP Copy PRAM_ICode Failed: copy engine still busy after %d polls !!\n",
               kCopyPolls);
    return false;
}

}  // namespace

int ISPProgPRAM(int fd) {
    long length = 0;
    // Without an image nothing is sent.
    ImageBuffer image(LoadFirmwareImage(0, kBurnerImageBuffer, &length));
    if (!image) return 0;
    unsigned char* header = image.get();  // every unlock carries the image header
    // The burner code follows the 512-byte header.
    unsigned char* burner = image.get() + 512;

    // This loop only waits for the first unlock, up to ten tries 5 s apart. Its outcome is not
    // checked.
    for (int i = 0; i < kFirstUnlockTries; ++i) {
        if (SETIMMX_Orvane(fd, header, 0, 512)) break;
        sys_sleep(5);
    }

    const uint64_t p = m_PRAMCodeSize, f = m_FlashCodeSize, t = m_tempBurnerCodeSize;
    // When I-code is present, the PRAM code must fit in a single piece.
    if (t != 0 && p > static_cast<uint64_t>(kPieceBytes)) {
        out_printf(OutputLevel::Failure, "[AbNormal] Burner ICCM code > 64KB.\n");
        return 0;
    }
    // Whole sectors: the last one may carry the start of the normal code. Chunk i goes to window i.
    std::vector<Piece> pieces;
    // The sector count is rounded up: p = 1000 gives 2 sectors. Setting h to the piece number
    // sends chunk i to window i.
    add_pieces(&pieces, PieceStore::Pram, burner, static_cast<unsigned int>((p + 511) / 512), kBurnerTexts,
               kBurnerRestTexts, [](Piece* piece) { piece->h = static_cast<unsigned int>(piece->number); });
    out_printf(OutputLevel::Progress, "ISP Program PRAM Code.....\n");
    if (!program_pieces(fd, header, pieces)) return 0;
    out_printf(OutputLevel::Progress, "ISP Verify PRAM Code.....\n");
    if (!verify_pieces(fd, header, pieces)) return 0;

    if (t != 0) {
        // In the image, the I-code follows the PRAM code and the flash code.
        unsigned char* icode = burner + p + f;
        // Only whole blocks are counted: t = 32768 gives 64 sectors, which is 2 blocks.
        const uint64_t blocks = (t / 512) / kICodeSectors;
        for (uint64_t j = 0; j < blocks; ++j) {
            // The block is written to PRAM window 1 and copied from there.
            const Piece block{PieceStore::Pram,
                              icode + j * kICodeBytes,
                              kICodeSectors,
                              kICodeWindow,
                              0,
                              static_cast<int>(j),
                              kICodeTexts,
                              0};
            if (!program_piece(fd, header, block)) return 0;
            // Block j lands at j*16384 past the I-code start address. For example, j = 2 gives
            // +32768.
            unsigned int destination = Burner_ICode_StartArrress + static_cast<unsigned int>(j * kICodeBytes);
            if (!copy_icode_block(fd, destination)) return 0;
        }
    }

    // The image buffer is released before the jump.
    image.reset();
    if (!ISPJumpMode(fd, 3)) return 0;
    sys_sleep(2);
    Check_Tarvik_device_path(fd, 3);
    // m_BurnMode is read after the rescan that follows the jump.
    if (m_BurnMode) return 1;
    out_printf(OutputLevel::Failure, "Not successfully running on Burner Code Now !\n");
    return 0;
}
