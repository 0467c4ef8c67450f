// Overwriting a whole block device with FFh bytes, with a progress bar.
#pragma once

#include <cstdint>

// The device size in 512-byte sectors; 0 when it can't be read.
uint64_t getTotalLBA(int fd);

// Writes FFh over every sector in chunks of 128 sectors and flushes the device. Returns 0, 2 when
// a seek, write or the flush failed (`lastSector` then holds the first sector of the failed
// chunk, 0 for the flush), or 4 when the size can't be read or is 0.
int FullErase(int fd, uint64_t* lastSector);
