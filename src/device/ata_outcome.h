// Judging an ATA PASS-THROUGH outcome: did the kernel carry the command out, and did the drive
// end it without an error?
#pragma once

#include <morrowkeep/device/ata_passthru.h>

// ATA registers found in returned sense data.
struct AtaSenseRegisters {
    bool present = false;
    unsigned char error = 0;
    unsigned char status = 0;
};

// Finds the ERROR and STATUS registers in descriptor sense (an ATA Status Return descriptor of
// the standard length) or in fixed sense, as SAT defines it (VALID set, INFORMATION field) or as
// older libata wrote it (bytes 8 and 9). `present` is false when the sense carries none.
AtaSenseRegisters ata_sense_registers(const unsigned char* sense, int len);

// What became of a command.
enum class AtaOutcomeCategory {
    Ok,               // carried out, and the drive reported no error
    RefusedByKernel,  // the ioctl failed: see error_number
    Transport,        // host or driver error, time-out, or a SCSI status other than GOOD/CHECK CONDITION
    DriveError,       // a sense key other than NO SENSE/RECOVERED ERROR, or ATA STATUS with ERR or DF
    UnreadableSense,  // CHECK CONDITION (or stray sense) in no layout that can be read
};

// Sorts the outcome into one category, looking at the ioctl's result first, then the host,
// driver and SCSI status, then the sense data.
AtaOutcomeCategory ata_outcome_category(const AtaOutcome& outcome);

// True when the command succeeded: the category is Ok.
bool ata_outcome_ok(const AtaOutcome& outcome);
