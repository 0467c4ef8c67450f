/*
 * Writes or reads one controller register through vendor commands, using TmpBuf and CommonBuf as
 * shared scratch blocks. A write puts the address and value into TmpBuf, unlocks with it and sends
 * Write4ByteReg_ATA. A read sends the address into SRAM with DirectWriteSRAM_ATA, then reads the
 * value into TmpBuf. Every command follows its own SETIMMX unlock.
 */
#include <morrowkeep/firmware/registers.h>

#include <cstdio>
#include <cstring>

#include <morrowkeep/device/byte_order.h>
#include <morrowkeep/device/library_output.h>
#include <morrowkeep/vendor/catalogue.h>

unsigned char TmpBuf[512];
unsigned char CommonBuf[512];

void put_register_block(unsigned char* block, unsigned int address, unsigned int value) {
    // Cleared in full, so bytes 8..511 are zero and nothing from an earlier use is sent.
    std::memset(block, 0, 512);
    put_le32(block, address);
    put_le32(block + 4, value);
}

bool WriteRead_4Byte_Reg_ATA(int fd, unsigned int mode, unsigned int address, unsigned int value, unsigned int width) {
    if (mode == 0) {
        put_register_block(TmpBuf, address, value);
        if (!SETIMMX_Orvane(fd, TmpBuf, 0, 512)) return false;
        if (!Write4ByteReg_ATA(fd, TmpBuf, width)) {
            out_printf(OutputLevel::Failure, "Failed! Write4ByteReg command Failed !!\n");
            return false;
        }
        return true;
    }
    if (mode == 1) {
        std::memset(CommonBuf, 0, sizeof CommonBuf);
        put_le32(CommonBuf, address);
        if (!SETIMMX_Orvane(fd, TmpBuf, 0, 512)) return false;
        if (!DirectWriteSRAM_ATA(fd, CommonBuf, 1, 0x00, 0x33)) {
            out_printf(OutputLevel::Failure, "Failed! DirectWriteSRAM command Failed !!\n");
            return false;
        }
        if (!SETIMMX_Orvane(fd, TmpBuf, 0, 512)) return false;
        // Cleared only after the unlock has used it, so the value read back lands in a zeroed
        // block.
        std::memset(TmpBuf, 0, sizeof TmpBuf);
        if (!Read4ByteReg_ATA(fd, TmpBuf, width)) {
            out_printf(OutputLevel::Failure, "Failed! Read4ByteReg command Failed !!\n");
            return false;
        }
        return true;
    }
    return true;
}
