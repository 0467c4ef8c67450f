// SPDX-License-Identifier: Apache-2.0
#include <morrowkeep/device/command_outcome.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/ata_outcome.h"

namespace {

// Per-thread slots written by keep; tLastFailure survives later successes until cleared.
thread_local CommandOutcome tLast;
thread_local CommandOutcome tLastFailure;

// Every record goes to tLast, and only a non-Ok one also goes to tLastFailure.
void keep(const CommandOutcome& r) {
    tLast = r;
    if (r.category != CommandCategory::Ok) tLastFailure = r;
}

enum : unsigned short { kDidTimeOut = 0x03, kDriverTimeout = 0x06 };
enum : unsigned char { kSenseAbortedCommand = 0x0B, kAtaAbrt = 0x04 };

// Only the low byte is printed, so 0x18D gives "8Dh"; the eight-byte buffer fits "FFh" and its
// terminator.
std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value & 0xFF);
    return text;
}

// Generic command status names (status code type 0) a person may meet.
const char* nvme_generic_status(unsigned code) {
    // Codes not listed give nullptr, and the reason text then shows the bare status with no name.
    switch (code) {
        case 0x01: return "Invalid Command Opcode";
        case 0x02: return "Invalid Field in Command";
        case 0x04: return "Data Transfer Error";
        case 0x05: return "Commands Aborted due to Power Loss Notification";
        case 0x06: return "Internal Error";
        case 0x07: return "Command Abort Requested";
        case 0x0B: return "Invalid Namespace or Format";
        case 0x1D: return "Sanitize In Progress";
        default: return nullptr;
    }
}

}  // namespace

const CommandOutcome& last_command_outcome() { return tLast; }

const CommandOutcome& last_command_failure() { return tLastFailure; }

void clear_last_command_outcome() {
    tLast = CommandOutcome{};
    tLastFailure = CommandOutcome{};
}

std::string command_name(const CommandOutcome& o) {
    // NVMe outcomes are named by admin opcode alone; the feature field plays no part.
    if (o.nvme) {
        switch (o.command) {
            case 0x02: return "Get Log Page";
            case 0x06: return "Identify";
            case 0x09: return "Set Features";
            case 0x0A: return "Get Features";
            case 0x80: return "Format NVM";
            case 0x84: return "Sanitize";
            case 0x14: return "Device Self-test";
            default: return "admin command " + hex2(o.command);
        }
    }
    switch (o.command) {
        case 0xEC: return "IDENTIFY DEVICE";
        // For the SMART opcode the feature register tells the subcommand apart, e.g. feature D0h
        // gives "SMART READ DATA".
        case 0xB0:
            switch (o.feature) {
                case 0xD0: return "SMART READ DATA";
                case 0xD1: return "SMART READ THRESHOLDS";
                case 0xD4: return "SMART EXECUTE OFF-LINE IMMEDIATE";
                case 0xD5: return "SMART READ LOG";
                case 0xDA: return "SMART RETURN STATUS";
                default: return "SMART (feature " + hex2(o.feature) + ")";
            }
        case 0x2F: return "READ LOG EXT";
        case 0x92: return "DOWNLOAD MICROCODE";
        case 0xB4: return "SANITIZE DEVICE";
        case 0xE5: return "CHECK POWER MODE";
        case 0xF1: return "SECURITY SET PASSWORD";
        case 0xF2: return "SECURITY UNLOCK";
        case 0xF3: return "SECURITY ERASE PREPARE";
        case 0xF4: return "SECURITY ERASE UNIT";
        case 0xF5: return "SECURITY FREEZE LOCK";
        case 0xF6: return "SECURITY DISABLE PASSWORD";
        // An ATA record made without a command (the default 0) reads "the command: ...". An NVMe
        // opcode 0 gives "admin command 00h" instead.
        case 0x00: return "the command";
        default: return "vendor command " + hex2(o.command);
    }
}

std::string command_failure_text(const CommandOutcome& o) { return command_name(o) + ": " + command_outcome_reason(o); }

std::string sense_key_name(unsigned char key) {
    static const char* const kNames[16] = {"NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
                                           "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
                                           "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
                                           nullptr,          "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED"};
    // Key 0Ch has no name in the table, so it falls through to "SENSE KEY 0Ch", as do keys of 16
    // and above.
    if (key < 16 && kNames[key]) return kNames[key];
    return "SENSE KEY " + hex2(key);
}

void record_ata_outcome(const AtaOutcome& o, unsigned timeout_ms, unsigned char command, unsigned char feature) {
    CommandOutcome r;
    r.command = command;
    r.feature = feature;
    r.timeout_ms = timeout_ms;
    // errno is kept only when the ioctl itself failed; a drive error leaves it 0.
    r.error_number = o.result < 0 ? o.error_number : 0;
    r.scsi_status = o.status;
    r.host_status = o.host_status;
    r.driver_status = o.driver_status;
    // At most 32 sense bytes are read, and sense is parsed only after a successful ioctl with at
    // least 8 bytes.
    int len = o.sense_len > 32 ? 32 : o.sense_len;
    if (o.result >= 0 && len >= 8) {
        // The mask drops the VALID bit. 72h/73h are descriptor format, with key, ASC and ASCQ in
        // bytes 1-3. 70h/71h are fixed format, with the key in byte 2 and ASC/ASCQ in bytes 12-13.
        unsigned char code = o.sense[0] & 0x7F;
        if (code == 0x72 || code == 0x73) {
            r.has_sense = true;
            r.sense_key = o.sense[1] & 0x0F;
            r.asc = o.sense[2];
            r.ascq = o.sense[3];
        } else if ((code == 0x70 || code == 0x71) && len >= 14) {
            r.has_sense = true;
            r.sense_key = o.sense[2] & 0x0F;
            r.asc = o.sense[12];
            r.ascq = o.sense[13];
        } else if (code == 0x70 || code == 0x71) {
            r.has_sense = true;
            r.sense_key = o.sense[2] & 0x0F;
        }
        AtaSenseRegisters regs = ata_sense_registers(o.sense, len);
        r.has_ata_registers = regs.present;
        r.ata_status = regs.status;
        r.ata_error = regs.error;
    }
    switch (ata_outcome_category(o)) {
        case AtaOutcomeCategory::Ok: r.category = CommandCategory::Ok; break;
        case AtaOutcomeCategory::RefusedByKernel: r.category = CommandCategory::RefusedByKernel; break;
        case AtaOutcomeCategory::DriveError: r.category = CommandCategory::DriveError; break;
        case AtaOutcomeCategory::UnreadableSense: r.category = CommandCategory::UnreadableSense; break;
        case AtaOutcomeCategory::Transport:
            // Transport failures split by cause. Host status 03h, or a driver status whose low
            // nibble is 06h (e.g. 26h), counts as a time-out.
            r.category = (o.host_status == kDidTimeOut || (o.driver_status & 0x0F) == kDriverTimeout)
                             ? CommandCategory::TimedOut
                             : CommandCategory::Transport;
            break;
    }
    keep(r);
}

void record_nvme_outcome(int result, int error_number, unsigned char opcode) {
    CommandOutcome r;
    r.nvme = true;
    r.command = opcode;
    if (result < 0) {
        r.error_number = error_number;
        // The driver ends a command the controller does not answer, resets it, and the ioctl
        // comes back interrupted.
        r.category = error_number == EINTR ? CommandCategory::TimedOut : CommandCategory::RefusedByKernel;
    } else if (result > 0) {
        r.nvme_status = result;
        r.category = CommandCategory::DriveError;
    } else {
        r.category = CommandCategory::Ok;
    }
    keep(r);
}

std::string command_outcome_reason(const CommandOutcome& o) {
    switch (o.category) {
        case CommandCategory::None:
        case CommandCategory::Ok: return "";
        case CommandCategory::RefusedByKernel:
            return std::string("the kernel refused it (") + std::strerror(o.error_number) + ")";
        case CommandCategory::TimedOut: {
            // Rounded up to whole seconds: 50000 ms gives "50 s", and 1500 ms gives "2 s". A zero
            // time-out means the driver's own was used.
            if (o.timeout_ms == 0) return "no answer within the driver's time-out";
            char text[64];
            std::snprintf(text, sizeof text, "no answer within %u s", (o.timeout_ms + 999) / 1000);
            return text;
        }
        case CommandCategory::Transport: {
            char text[128];
            std::snprintf(text, sizeof text,
                          "the transport failed (SCSI status %02Xh, host status %02Xh, driver status %02Xh)",
                          o.scsi_status, o.host_status, o.driver_status);
            return text;
        }
        case CommandCategory::UnreadableSense:
            return "the drive's answer could not be read (sense data in no known layout)";
        // DriveError leaves the switch, and its text is built below from the NVMe status or the
        // ATA sense and registers.
        case CommandCategory::DriveError: break;
    }
    if (o.nvme) {
        char text[128];
        // Bits 8-10 are the status code type, and the low byte is the code. Only type 0 is named:
        // 0x0002 adds ": Invalid Field in Command", while 0x0102 is type 1 and shows bare.
        unsigned type = (o.nvme_status >> 8) & 0x07, code = o.nvme_status & 0xFF;
        const char* name = type == 0 ? nvme_generic_status(code) : nullptr;
        std::snprintf(text, sizeof text, "the drive rejected the command (NVMe status 0x%04X%s%s)", o.nvme_status,
                      name ? ": " : "", name ? name : "");
        return text;
    }
    // Either the sense key or the ABRT bit in the ATA error register marks an abort.
    bool aborted = (o.has_sense && o.sense_key == kSenseAbortedCommand) ||
                   (o.has_ata_registers && (o.ata_error & kAtaAbrt));
    std::string detail = o.has_sense ? sense_key_name(o.sense_key) : "no sense key";
    // The registers are added unless the sense key already said ABORTED COMMAND. Example: key 5
    // with error 04h gives "the drive aborted the command (ILLEGAL REQUEST, ATA status 41h error
    // 04h)".
    if (o.has_ata_registers && !(o.has_sense && o.sense_key == kSenseAbortedCommand))
        detail += ", ATA status " + hex2(o.ata_status) + " error " + hex2(o.ata_error);
    return (aborted ? "the drive aborted the command (" : "the drive reported an error (") + detail + ")";
}
