// The simulated drive's storage area: what positioned writes to the block device reach, and the
// faults a test can put in their way. Each write and flush is a line of the drive's log.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "sim/model/machine.h"

namespace sim {

off_t storage_lseek(Machine& m, int fd, off_t offset, int whence);
ssize_t storage_pwrite(Machine& m, int fd, const void* buf, size_t count, off_t offset);
int storage_fsync(Machine& m, int fd);

// Every sector reads zero again (without making room for sectors never written).
void zero_storage(Drive& drive);

// The whole storage area, `sectors` × 512 bytes; sectors never written read as zero.
std::vector<uint8_t>& storage_area(Drive& drive);

}  // namespace sim
