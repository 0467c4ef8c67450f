// The drive's error log as Identify Controller and the NVMe health log show it.
#pragma once

#include <cstdint>

#include "sim/model/machine.h"

namespace sim {

// Identify Controller's ELPE: how many Error Information log entries the controller keeps, less 1.
void put_nvme_error_log_identify(const Drive& drive, uint8_t* identify_controller);
// How many errors the drive logged, for the health log's Number of Error Information Log Entries.
unsigned long long error_log_count(const Drive& drive);

}  // namespace sim
