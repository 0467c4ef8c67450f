// The drive's self-tests as SMART READ DATA and Identify Controller show them.
#pragma once

#include <cstdint>

#include "sim/model/machine.h"

namespace sim {

// A self-test under way ends once its time has passed, with its result in the log.
void settle_self_test(Machine& m, Drive& drive);
// SMART READ DATA's self-test bytes: the execution status (363), the capabilities (367) and the
// times (372..376).
void put_ata_self_test_data(Machine& m, Drive& drive, uint8_t* smart_data);
// Identify Controller's OACS bit 4 and EDSTT.
void put_nvme_self_test_identify(const Drive& drive, uint8_t* identify_controller);

}  // namespace sim
