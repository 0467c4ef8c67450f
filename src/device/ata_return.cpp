// SPDX-License-Identifier: Apache-2.0
#include "device/ata_return.h"

#include "device/ata_outcome.h"

AtaReturnRegisters ata_return_registers(const unsigned char* sense, int length) {
    AtaReturnRegisters r;
    // Only current descriptor sense (0x72) is read; deferred (0x73) and fixed sense give present
    // false.
    if (length < 8 || (sense[0] & 0x7F) != 0x72) return r;
    int end = 8 + sense[7];
    if (end > length) end = length;
    for (int at = 8; at + 1 < end; at += 2 + sense[at + 1]) {
        const unsigned char* d = sense + at;
        // Other descriptors are passed over, and so is an ATA one shorter than 12 or without 14
        // bytes inside the data.
        if (d[0] != 0x09 || d[1] < 0x0C || at + 14 > end) continue;
        bool extend = (d[2] & 0x01) != 0;
        r.present = true;
        r.error = d[3];
        // With EXTEND set (a 48-bit command), the high halves come from the even offsets. For
        // example, d[4] = 0x01 and d[5] = 0x02 give 0x0102, and without EXTEND just 0x02.
        r.count = static_cast<uint16_t>((extend ? d[4] << 8 : 0) | d[5]);
        r.lba = static_cast<uint64_t>(d[7]) | static_cast<uint64_t>(d[9]) << 8 | static_cast<uint64_t>(d[11]) << 16;
        if (extend)
            r.lba |= static_cast<uint64_t>(d[6]) << 24 | static_cast<uint64_t>(d[8]) << 32 |
                     static_cast<uint64_t>(d[10]) << 40;
        r.device = d[12];
        r.status = d[13];
        return r;
    }
    return r;
}

bool ata_non_data16_registers(int fd, const AtaTaskFile& task_file, AtaReturnRegisters* registers) {
    unsigned char cdb[16];
    build_ata_block16(task_file, cdb);
    AtaOutcome outcome;
    // The result is ignored, and the registers are parsed even when the command failed.
    scsi_task_file16_outcome(fd, cdb, nullptr, 0, kDirNone, &outcome);
    *registers = ata_return_registers(outcome.sense, outcome.sense_len);
    return ata_outcome_ok(outcome);
}
