// SPDX-License-Identifier: Apache-2.0
// Why the last command failed, kept per thread like errno: every ATA and NVMe pass-through
// submission records its outcome here, so a caller that only got a bool back can still say
// what went wrong.
// Threads: any thread; each thread keeps its own outcome, read it on the thread that sent the command.
#pragma once

#include <string>

#include <morrowkeep/device/ata_passthru.h>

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
    // Which command: the ATA command and feature registers, or the NVMe admin opcode.
    unsigned char command = 0, feature = 0;
};

// The outcome of the last command submitted on the calling thread. Never fails.
const CommandOutcome& last_command_outcome();
// The last command on the calling thread that did not succeed, kept when later commands (a clean-up
// after the failure) succeed: what a flow that failed failed on. Category None when there was none.
const CommandOutcome& last_command_failure();
// Forgets both (category None). Call before a flow whose failure is to be explained. Never fails.
void clear_last_command_outcome();

// Records an ATA PASS-THROUGH submission's outcome, judged as ata_outcome_category does, with the
// command and feature registers it carried. Called by the transport; tests call it to set up a
// reason.
void record_ata_outcome(const AtaOutcome& outcome, unsigned timeout_ms, unsigned char command = 0,
                        unsigned char feature = 0);
// Records an NVMe admin submission: its opcode, the ioctl's result and errno.
void record_nvme_outcome(int result, int error_number, unsigned char opcode = 0);

// The reason in a few words for a person, e.g. "the drive aborted the command (ABORTED
// COMMAND)", "the kernel refused it (Operation not permitted)", "no answer within 50 s".
// Empty for Ok and None.
std::string command_outcome_reason(const CommandOutcome& outcome);
// The command's name as the standards give it ("SMART READ DATA", "SECURITY ERASE UNIT", "Format
// NVM"), or "vendor command 8Dh" / "admin command C5h" for one without a name here.
std::string command_name(const CommandOutcome& outcome);
// "COMMAND: REASON", e.g. "SMART READ DATA: the drive aborted the command (ABORTED COMMAND)".
std::string command_failure_text(const CommandOutcome& outcome);
// The name of a SCSI sense key ("ABORTED COMMAND"); "SENSE KEY 0Ch" for one without a name.
std::string sense_key_name(unsigned char key);
