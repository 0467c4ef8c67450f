// ATA PASS-THROUGH(12) and (16) over the Linux SCSI generic SG_IO request.
// Threads: on the caller's thread, one synchronous command at a time per drive; the outcome is per thread.
#pragma once

#include <cstdint>

// What the kernel reported about one SG_IO submission, for callers that judge it.
struct AtaOutcome {
    int result = -1;           // the ioctl's result
    unsigned char status = 0;  // SCSI status
    unsigned short host_status = 0;
    unsigned short driver_status = 0;
    unsigned char sense[32] = {};  // the whole sense buffer, zero where the kernel wrote nothing
    int sense_len = 0;             // bytes the kernel wrote
    int error_number = 0;          // errno when the ioctl failed (result < 0), else 0
};

// Transfer direction codes.
enum : int { kDirNone = 0, kDirFromDevice = 1, kDirToDevice = 2 };

// Submits a 12-byte block; afterwards the block holds sense bytes 8..19. Returns the ioctl result:
// 0 when the kernel carried the request out (also when the drive ended the command with an
// error), -1 when it refused or failed it.
int scsiTaskFile(int fd, unsigned char* cdb, unsigned char* data, int length, int direction);
// Submits a 16-byte block with byte 2 set from the direction; the block is only read. Returns the
// ioctl result, as scsiTaskFile.
int scsiTaskFile16(int fd, unsigned char* cdb, unsigned char* data, int length, int direction);

// The same submissions, also handing back the full outcome (when `outcome` is not null). Return
// the ioctl result, as above.
int scsi_task_file_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                           AtaOutcome* outcome);
int scsi_task_file16_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                             AtaOutcome* outcome);

// Submits and judges: true only when the kernel carried the command out and the drive ended it
// without an error (ata_outcome_ok); false otherwise.
bool ata_command12(int fd, unsigned char* cdb, unsigned char* data, int length, int direction);
bool ata_command16(int fd, unsigned char* cdb, unsigned char* data, int length, int direction);

// The same with the caller's time-out in milliseconds instead of the fixed ones, for a command
// that may run longer (SECURITY ERASE UNIT, whose drive says how long it takes).
int scsi_task_file_timeout_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                                   unsigned timeout_ms, AtaOutcome* outcome);
int scsi_task_file16_timeout_outcome(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                                     unsigned timeout_ms, AtaOutcome* outcome);
bool ata_command12_timeout(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                           unsigned timeout_ms);
bool ata_command16_timeout(int fd, unsigned char* cdb, unsigned char* data, int length, int direction,
                           unsigned timeout_ms);
