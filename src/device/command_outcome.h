// SPDX-License-Identifier: Apache-2.0
// Why the last command failed, kept per thread like errno: every ATA and NVMe pass-through
// submission records its outcome here, so a caller that only got a bool back can still say
// what went wrong.
#pragma once

#include <string>

#include "device/ata_passthru.h"

enum class CommandCategory {
    None,             // nothing was submitted on this thread yet
    Ok,               // carried out, and the drive reported no error
    RefusedByKernel,  // the ioctl failed: see error_number
    TimedOut,         // the kernel gave up waiting for the drive
    Transport,        // another host, driver or SCSI status error
    DriveError,       // the drive ended the command with an error
    UnreadableSense,  // CHECK CONDITION with sense data in no layout that can be read
};

struct CommandOutcome {
    CommandCategory category = CommandCategory::None;
    bool nvme = false;
    int error_number = 0;  // errno when the kernel refused the request
    unsigned timeout_ms = 0;
    // ATA: SCSI status, host and driver status, the sense key and its additional codes, and the
    // ATA STATUS and ERROR registers where the sense carried them.
    unsigned char scsi_status = 0;
    unsigned short host_status = 0;
    unsigned short driver_status = 0;
    bool has_sense = false;
    unsigned char sense_key = 0, asc = 0, ascq = 0;
    bool has_ata_registers = false;
    unsigned char ata_status = 0, ata_error = 0;
    // NVMe: the status the controller returned (positive ioctl result).
    int nvme_status = 0;
};

// The outcome of the last command submitted on the calling thread. Never fails.
const CommandOutcome& last_command_outcome();
// Forgets it (category None). Never fails.
void clear_last_command_outcome();

// Records an ATA PASS-THROUGH submission's outcome, judged as ata_outcome_category does. Called by
// the transport; tests call it to set up a reason.
void record_ata_outcome(const AtaOutcome& outcome, unsigned timeout_ms);
// Records an NVMe admin submission: the ioctl's result and errno.
void record_nvme_outcome(int result, int error_number);

// The reason in a few words for a person, e.g. "the drive aborted the command (ABORTED
// COMMAND)", "the kernel refused it (Operation not permitted)", "no answer within 50 s".
// Empty for Ok and None.
std::string command_outcome_reason(const CommandOutcome& outcome);
// The name of a SCSI sense key ("ABORTED COMMAND"); "SENSE KEY 0Ch" for one without a name.
std::string sense_key_name(unsigned char key);
