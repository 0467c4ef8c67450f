/*
 * Writes the normal code of FW.BIN into the controller's flash and restarts the drive on it.
 * ISPProgFlash loads the image in mode 1, whose header check fills the section sizes that
 * normal_code_pieces uses to cut the normal code into a header piece, common pieces and bank
 * pieces. program_pieces sends them, and verify_pieces reads them back only if every piece was
 * written, with each unlock carrying the image header. After ISPJumpMode the drive is reopened
 * through gdrvName_new and unlocked again, and the flow succeeds only when Check_Tarvik_device
 * then sets m_ROMMode.
 */
#include <morrowkeep/firmware/flash.h>

#include <cstdio>
#include <fcntl.h>
#include <vector>

#include <morrowkeep/device/library_output.h>
#include <morrowkeep/firmware/boot_mode.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/image.h>
#include "firmware/image_file.h"
#include "firmware/pieces.h"
#include <morrowkeep/sys/sys.h>
#include <morrowkeep/vendor/catalogue.h>

namespace {

const unsigned int kHeaderSectors = 4;
const unsigned int kHeaderSection = 0;
const unsigned int kCommonSection = 1;
const size_t kHeaderCompareBytes = 6;  // 'I' 'D', C and B
// Unlock attempts after reopening the drive, 3 seconds apart.
const int kReopenUnlockTries = 10;

const PieceTexts kHeaderTexts = {"Program Flash Code_Header Failed !!\n", "ISP-Verify Flash Code_Header Failed !!\n",
                                 "Compare Flash Code_Header Failed !\n"};
const PieceTexts kCommonTexts = {"ISP Prog Flash Code_Common-%d Failed !!\n", "Verify Flash Code_Common-%d Failed !!\n",
                                 "Compare Flash Code_Common-%d Failed !\n"};
const PieceTexts kCommonRestTexts = {"Program Flash Code_Common-remainder Failed !!\n",
                                     "Program Flash Code_(Common-remainder) Failed !!\n",
                                     "Compare Flash Code_Common-remainder Failed !\n"};
const PieceTexts kBankTexts = {"Program Flash Code_Bank-%d Failed !!\n", "ISP-Read Back Flash Code_Bank-%d Failed !!\n",
                               "Compare Flash Code_Bank-%d Failed !!\n"};
const PieceTexts kBankRestTexts = {"Program Flash I_Code-remainder Failed !!\n",
                                   "ISP Verify Flash Code_(ICode-remainder) Failed !!\n",
                                   "Compare Flash I_Code-remainder Failed !\n"};

// The normal code as written: the header (read back in its first bytes only), the common
// section by chunk index, then the bank section, whose commands take no index (argument 0).
std::vector<Piece> normal_code_pieces(unsigned char* normal) {
    const unsigned int c = m_Flash_CommonSize;
    // The bank run covers the bank and DDR sectors together. For example, with C=10, B=20 and D=2,
    // the header is sectors 0 to 3, the common section is 10 sectors from sector 4, and the bank
    // run is 22 sectors from sector 14.
    const unsigned int bank = m_Flash_BankNum + m_Flash_DDRSize;
    std::vector<Piece> pieces;
    pieces.push_back(
        {PieceStore::Flash, normal, kHeaderSectors, kHeaderSection, 0, 0, kHeaderTexts, kHeaderCompareBytes});
    add_pieces(&pieces, PieceStore::Flash, normal + kHeaderSectors * kSector, c, kCommonTexts, kCommonRestTexts,
               [](Piece* p) {
                   // Every common piece names section 1 and passes its own chunk number as its
                   // index.
                   p->h = kCommonSection;
                   p->m = static_cast<unsigned int>(p->number);
               });
    // The sector count is widened to unsigned long before it is multiplied, so the byte offset is
    // not computed in unsigned int.
    add_pieces(&pieces, PieceStore::Flash2, normal + (kHeaderSectors + c) * static_cast<unsigned long>(kSector), bank,
               kBankTexts, kBankRestTexts, nullptr);
    return pieces;
}

}  // namespace

int ISPProgFlash(int fd) {
    long length = 0;
    // Mode 1 makes the header check read the normal-code header, which sets m_Flash_CommonSize,
    // m_Flash_BankNum and m_Flash_DDRSize for normal_code_pieces. ImageBuffer frees the buffer on
    // every return.
    ImageBuffer image(LoadFirmwareImage(1, 0, &length));
    if (!image) return 0;
    unsigned char* header = image.get();  // every unlock carries the image header
    // The normal code follows the 512-byte image header and the burner code. With m_PRAMCodeSize
    // 0x10000 it starts at byte 0x10200.
    const std::vector<Piece> pieces = normal_code_pieces(image.get() + 512 + m_PRAMCodeSize);
    if (!program_pieces(fd, header, pieces, "SETIMMX Failed R\n") || !verify_pieces(fd, header, pieces)) return 0;

    if (!ISPJumpMode(fd, 0)) return 0;
    sys_sleep(2);
    out_printf(OutputLevel::Progress, "waiting SSD ready\n");
    int drive = sys_open(gdrvName_new, O_RDWR);
    // The loop stops at the first unlock that succeeds and gives up silently after ten tries;
    // either way the check below decides the result.
    for (int i = 0; i < kReopenUnlockTries; ++i) {
        if (SETIMMX_Orvane(drive, header, 0, 512)) break;
        sys_sleep(3);
    }
    // The buffer is freed here because nothing after the unlock loop reads the header again.
    image.reset();
    // m_ROMMode, which decides the result, is set only by this classification of the drive's
    // revision.
    Check_Tarvik_device(drive);
    if (drive >= 0) sys_close(drive);
    if (m_ROMMode) {
        out_printf(OutputLevel::Result, "ISP Prog Flash OK!!\n");
        return 1;
    }
    out_printf(OutputLevel::Failure, "Not successfully running on Normal Code Now !!\n");
    return 0;
}
