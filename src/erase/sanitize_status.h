// SPDX-License-Identifier: Apache-2.0
// The ATA sanitize feature set as a drive states it: which techniques IDENTIFY says it has, and
// SANITIZE STATUS EXT read and decoded. Nothing is printed here.
// Threads: on the caller's thread, one synchronous command at a time per drive.
#pragma once

#include <string>

#include <morrowkeep/device/identify_data.h>

// IDENTIFY word 59: the sanitize feature set (bit 12), CRYPTO SCRAMBLE EXT (13), BLOCK ERASE EXT
// (15). A technique counts only with the feature set itself.
enum class AtaSanitizeTechnique { CryptoScramble, BlockErase };
bool ata_sanitize_supported(const AtaIdentifyData& id);
bool ata_sanitize_technique_supported(const AtaIdentifyData& id, AtaSanitizeTechnique technique);
// Why the drive cannot take `technique` ("does not support ..."), empty when it can.
std::string ata_sanitize_unsupported_reason(const AtaIdentifyData& id, AtaSanitizeTechnique technique);

// One SANITIZE STATUS EXT.
struct AtaSanitizeStatus {
    bool read = false;         // the drive answered without an error
    bool drive_error = false;  // not read: the drive ended the command with an error
    bool timed_out = false;    // not read: no answer within the time-out
    bool in_progress = false;  // COUNT bit 14
    bool completed = false;    // COUNT bit 15: the last sanitize completed without error
    unsigned percent = 0;      // while in progress: LBA 15:0 as a share of FFFFh
    std::string reason;        // not read: why, in the drive's or the kernel's terms
};
AtaSanitizeStatus read_ata_sanitize_status(int fd);
