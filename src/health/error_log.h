// SPDX-License-Identifier: Apache-2.0
// The errors a drive logged about the commands it failed, on both kinds of drive. SATA: the SMART
// summary error log (SMART READ LOG 01h), its last five errors with the command that failed, the
// ERROR and STATUS registers, the LBA and the power-on hours. NVMe: the Error Information log
// (01h), as many entries as Identify Controller's ELPE offers (at most 16 read), each with its
// error count, queue and command ids, status, LBA and namespace. Read-only.
// Threads: on the caller's thread, one synchronous command at a time per drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ErrorLogEntry {
    std::string command;        // SATA: the failing command's name ("READ DMA EXT"); NVMe: "SQ 1 command 12"
    unsigned command_code = 0;  // SATA: the COMMAND register
    unsigned status = 0;        // SATA: the STATUS register; NVMe: the Status Field without the phase tag
    unsigned error = 0;         // SATA: the ERROR register
    std::string status_text;    // SATA: the ERROR bits by name ("UNC", "ABRT"); NVMe: "SCT 2h SC 81h"
    bool has_lba = false;
    uint64_t lba = 0;
    bool has_power_on_hours = false;  // SATA
    uint64_t power_on_hours = 0;
    uint64_t error_count = 0;  // NVMe: the controller's error count when it logged the entry
    unsigned sqid = 0, cid = 0;
    bool has_nsid = false;
    uint32_t nsid = 0;
};

struct ErrorLog {
    bool read = false;
    std::string failure;  // when not read: the command that failed and why
    bool offered = false;
    bool has_error_count = false;  // SATA: the drive's count of errors since it was made
    uint64_t error_count = 0;
    std::vector<ErrorLogEntry> entries;  // newest first
};

// The SMART summary error log sector; `count` gets its device error count.
std::vector<ErrorLogEntry> decode_ata_summary_error_log(const unsigned char* sector, uint64_t* count);
// `entries` Error Information log entries of 64 bytes; unused ones (error count 0) left out.
std::vector<ErrorLogEntry> decode_nvme_error_log(const unsigned char* log, unsigned entries);
// The name of an ATA command as the error log shows it; "command XXh" for one not named here.
std::string ata_command_name(unsigned char command);

// SATA: SMART READ DATA (byte 370 bit 0 offers the log), then SMART READ LOG 01h. NVMe: Identify
// Controller (ELPE), then Get Log Page 01h.
ErrorLog read_error_log(int fd, bool nvme);
