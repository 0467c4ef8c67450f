// Single controller registers, written and read through the vendor register commands.
// Threads: the firmware flows share process-wide globals: one flow at a time, on one thread.
#pragma once

// Scratch blocks of the register access; after a read the value is in TmpBuf from byte 0.
extern unsigned char TmpBuf[512];
extern unsigned char CommonBuf[512];

// Mode 0 writes `value` into the register at `address`; mode 1 reads it into TmpBuf (`value`
// unused); other modes do nothing and succeed. `width` is the access width in bytes. A failed
// unlock returns false silently: the caller decides what to say.
bool WriteRead_4Byte_Reg_ATA(int fd, unsigned int mode, unsigned int address, unsigned int value, unsigned int width);

// Fills a register data block: address in bytes 0..3 and value in 4..7, little-endian, the
// rest zero.
void put_register_block(unsigned char* block, unsigned int address, unsigned int value);
