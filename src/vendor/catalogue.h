// The ATA command catalogue of the maintenance library: one function per command, each sending
// one exact command block. Every function returns true only when the kernel carried the command
// out and the drive ended it without an error.
// Threads: on the caller's thread, one synchronous command at a time per drive; reads gAPKey, process-wide.
#pragma once

struct AtaReturnRegisters;

// Standard ATA commands.
bool SMART_READ_DATA(int fd, unsigned char* buffer);
// SMART READ THRESHOLDS: the 512-byte threshold table beside the attribute table. (Not named
// SMART_READ_THRESHOLDS: <linux/hdreg.h> takes that name for a macro.)
bool SMART_READ_THRESHOLD_DATA(int fd, unsigned char* buffer);
// SMART RETURN STATUS: the drive's own verdict, which it gives only in the LBA mid / high registers
// it ends the command with (4Fh / C2h no threshold exceeded, F4h / 2Ch exceeded). True when the
// command went through; `registers` holds what came back either way.
bool SMART_RETURN_STATUS(int fd, AtaReturnRegisters* registers);
bool READ_Log_DATA(int fd, int log_address, int page_number, int page_count, unsigned char* buffer);
// SMART EXECUTE OFF-LINE IMMEDIATE with `subcommand` in LBA low: 01h short, 02h extended, 03h
// conveyance self-test run in the background, 7Fh stops the one running.
bool SMART_EXECUTE_OFFLINE_IMMEDIATE(int fd, unsigned char subcommand);
// SMART READ LOG: `count` sectors of the SMART log `log_address` (01h summary error log, 06h
// self-test log) into `buffer`.
bool SMART_READ_LOG(int fd, unsigned char log_address, unsigned char count, unsigned char* buffer);
bool WriteMicrocode(int fd, unsigned char* buffer, int block_count, int block_offset, int length);
bool CryptoScrambleExt16(int fd, unsigned char* unused);
// SANITIZE DEVICE, BLOCK ERASE EXT (0012h), and SANITIZE STATUS EXT (0000h) with the drive's
// registers handed back: progress in LBA 15..0, COUNT bit 15 completed without error, bit 14 in
// progress.
bool BlockEraseExt16(int fd, unsigned char* unused);
bool SanitizeStatusExt16(int fd, AtaReturnRegisters* registers);

// Security feature set, 12- and 16-byte forms.
bool SecuritySetPassword(int fd, unsigned char* password_sector);
bool SecurityErasePrepare(int fd, unsigned char* unused);
bool SecurityEraseUnit(int fd, unsigned char* password_sector);
bool SecuritySetPassword16(int fd, unsigned char* password_sector);
bool SecurityErasePrepare16(int fd, unsigned char* unused);
bool SecurityEraseUnit16(int fd, unsigned char* password_sector);

// Vendor commands of the Orvane controller. The unlock carries the signature from
// `gAPKey` (see vendor/settings.h).
bool SETIMMX_Orvane(int fd, unsigned char* buffer, int unused, int length);
bool WriteMicrocode_Orvane(int fd, unsigned char* buffer, int block_count, int block_offset, int length);
bool Preformat_Orvane(int fd, unsigned char* buffer, int unused, int length);
bool READINFO_Orvane(int fd, unsigned char* buffer, int unused, int length);
bool WRITEINFO_Orvane(int fd, unsigned char* buffer, int unused, int length);
bool READSYSINFO_Orvane(int fd, unsigned char* buffer, int unused, int length);
bool Write4ByteReg_ATA(int fd, unsigned char* buffer, unsigned int m);
bool Read4ByteReg_ATA(int fd, unsigned char* buffer, unsigned int m);
bool ISPJumpMaskPRAM_ATA(int fd, unsigned char* buffer);
bool ISPProgramPRAM_ATA(int fd, unsigned char* buffer, unsigned int n, unsigned int h);
bool ISPVerifyPRAM_ATA(int fd, unsigned char* buffer, unsigned int n, unsigned int h);
bool DirectWriteSRAM_ATA(int fd, unsigned char* buffer, unsigned char n, unsigned char m, unsigned char h);
bool EraseAllBlock_ATA(int fd, unsigned char h);
bool PreFormat_WriteInfo_ATA(int fd, unsigned char* buffer);
bool ISPProgramFlash_ATA(int fd, unsigned char* buffer, unsigned int n, unsigned int h, unsigned int m);
bool ISPProgramFlash2_ATA(int fd, unsigned char* buffer, unsigned int n, unsigned int m);
bool ISPVerifyFlash_ATA(int fd, unsigned char* buffer, unsigned int n, unsigned int h, unsigned int m);
bool ISPVerifyFlash2_ATA(int fd, unsigned char* buffer, unsigned int n, unsigned int m);

// SECURITY ERASE UNIT with the caller's time-out in milliseconds (the erase takes as long as the
// drive needs), and SECURITY DISABLE PASSWORD, which takes the user password off again with the
// password sector that set it.
bool SecurityEraseUnitTimeout(int fd, unsigned char* password_sector, unsigned int timeout_ms);
bool SecurityEraseUnit16Timeout(int fd, unsigned char* password_sector, unsigned int timeout_ms);
bool SecurityDisablePassword(int fd, unsigned char* password_sector);
bool SecurityDisablePassword16(int fd, unsigned char* password_sector);
// SECURITY UNLOCK: a locked drive takes commands again until its next power cycle.
bool SecurityUnlock(int fd, unsigned char* password_sector);
