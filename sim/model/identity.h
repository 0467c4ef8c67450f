// What the simulated drive says about itself: ATA IDENTIFY DEVICE data and NVMe Identify.
#pragma once

#include <cstdint>

#include "sim/model/machine.h"

namespace sim {

// The 512 bytes of ATA IDENTIFY DEVICE data of a SATA drive, as the drive sends them.
void build_ata_identify(const Drive& drive, uint8_t out[512]);
// Stores text in ATA string order (two characters per word, first one in the high byte),
// blank-padded to `len` bytes.
void put_ata_string(uint8_t* field, const std::string& text, size_t len);

}  // namespace sim
