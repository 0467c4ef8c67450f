// SPDX-License-Identifier: Apache-2.0
// The registers a drive hands back at the end of a command (CK_COND), for commands whose answer
// is in them, such as SANITIZE STATUS EXT.
#pragma once

#include <cstdint>

#include <morrowkeep/device/ata_passthru.h>
#include "device/sat.h"

struct AtaReturnRegisters {
    bool present = false;  // the sense carried an ATA Status Return descriptor
    uint8_t error = 0, status = 0, device = 0;
    uint16_t count = 0;  // bits 15..0 (15..8 only for a 48-bit command)
    uint64_t lba = 0;    // bits 47..0 (47..24 only for a 48-bit command)
};

// The registers of an ATA Status Return descriptor in descriptor sense; `present` false without
// one.
AtaReturnRegisters ata_return_registers(const unsigned char* sense, int length);

// Sends a non-data ATA PASS-THROUGH(16) and reads the registers back. True when the kernel carried
// it out and the drive ended it without an error; `registers` holds what came back either way.
bool ata_non_data16_registers(int fd, const AtaTaskFile& task_file, AtaReturnRegisters* registers);
