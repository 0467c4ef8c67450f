// DOWNLOAD MICROCODE on the simulated drive keeps every segment it accepted, so that a test can
// see each command and rebuild the image the drive received.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/model/machine.h"

namespace sim {

struct MicrocodeSegment {
    uint8_t subcommand = 0;
    uint8_t device = 0;
    uint32_t offset = 0;   // in 512-byte sectors
    uint32_t sectors = 0;  // 0 for a command without data
    std::vector<uint8_t> data;
};

// The segments in the order the drive accepted them since reset.
std::vector<MicrocodeSegment> microcode_segments(const Drive& drive);

// Every segment's data at its offset; later segments overwrite earlier ones, gaps are zero.
std::vector<uint8_t> microcode_image(const Drive& drive);

}  // namespace sim
