// Judging an ATA PASS-THROUGH outcome: did the kernel carry the command out, and did the drive
// end it without an error?
#pragma once

#include "device/ata_passthru.h"

// ATA registers found in returned sense data.
struct AtaSenseRegisters {
    bool present = false;
    unsigned char error = 0;
    unsigned char status = 0;
};

// Finds the ERROR and STATUS registers in descriptor sense (ATA Status Return descriptor) or in
// fixed sense, as SAT defines it (VALID set, INFORMATION field) or as older libata wrote it
// (bytes 8 and 9).
AtaSenseRegisters ata_sense_registers(const unsigned char* sense, int len);

// True when the command succeeded. A refused ioctl, a host or driver error, a sense key other
// than NO SENSE or RECOVERED ERROR, or an ATA STATUS with ERR or DF is a failure.
bool ata_outcome_ok(const AtaOutcome& outcome);
