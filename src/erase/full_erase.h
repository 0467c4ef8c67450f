// Overwriting a whole block device with FFh bytes, with a progress bar.
// Threads: on the caller's thread alone; one erase per drive at a time.
#pragma once

#include <cstdint>

// The device size in 512-byte sectors; 0 when it can't be read.
uint64_t getTotalLBA(int fd);

// Writes FFh over every sector in chunks of 128 sectors (with direct I/O where the device takes
// it, see OverwriteDevice) and flushes the device. Returns 0, 2 when
// a seek, write or the flush failed (`lastSector` then holds the first sector of the failed
// chunk, 0 for the flush), or 4 when the size can't be read or is 0.
int FullErase(int fd, uint64_t* lastSector);

// What an overwrite did, beside FullErase's result code: where and why it failed, and whether the
// writes went to the device directly or through the page cache.
struct OverwriteOutcome {
    int result = 0;                // FullErase's codes: 0, 2 or 4
    uint64_t total = 0;            // the device size in sectors
    uint64_t failed_at = 0;        // result 2: the first sector of the chunk that failed (0 at the flush)
    const char* failed_step = "";  // "seek", "write" or "flush"
    int error = 0;                 // the failure's errno; 0 when a write wrote nothing
    bool direct = false;           // some writes went out with direct I/O
    bool fell_back = false;        // direct I/O was refused (or never possible): the page cache took over
    uint64_t fallback_at = 0;      // the sector the page cache took over from
    int fallback_error = 0;        // why direct I/O was refused
};

// FullErase with direct I/O where the device takes it, so that a failing write fails in its own
// chunk and not at the final flush; where direct I/O is refused (EINVAL when turned on or at a
// write) the rest goes through the page cache, and the outcome says so. The descriptor's flags
// are as before when it returns. Draws the same bar as FullErase.
int OverwriteDevice(int fd, OverwriteOutcome* outcome);
