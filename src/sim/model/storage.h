// The simulated drive's storage area: what positioned writes to the block device reach.
#pragma once

#include <sys/types.h>

#include "sim/model/machine.h"

namespace sim {

off_t storage_lseek(Machine& m, int fd, off_t offset, int whence);
ssize_t storage_pwrite(Machine& m, int fd, const void* buf, size_t count, off_t offset);
int storage_fsync(Machine& m, int fd);

}  // namespace sim
