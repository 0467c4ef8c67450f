// SPDX-License-Identifier: Apache-2.0
// Reading a device back after an erasure: every sector, or an even sample of its 128-sector
// chunks, compared with the pattern the erasure leaves. Prints nothing.
#pragma once

#include <cstdint>

struct ReadBackPlan {
    // -1: every byte 00h or every byte FFh, whichever the first sector read holds (an ATA security
    // erase leaves either); else the byte every sector must hold.
    int pattern = 0xFF;
    // 0: every chunk. Otherwise read one chunk in `sample_per` (at least the first and the last),
    // evenly spread over the device.
    unsigned sample_per = 0;
};

struct ReadBackOutcome {
    bool done = false;    // the size was read and every planned read was tried
    uint64_t total = 0;   // device size in sectors
    uint64_t chunks = 0;  // 128-sector chunks on the device (the last may be shorter)
    uint64_t chunks_read = 0;
    uint64_t sectors_read = 0;
    int pattern = -1;        // the byte compared with (resolved when the plan said -1)
    uint64_t differing = 0;  // sectors read that do not hold the pattern
    uint64_t first_differing = 0;
    uint64_t unreadable = 0;  // sectors that could not be read (a failed chunk is read again sector by sector)
    uint64_t first_unreadable = 0;
    int read_error = 0;    // errno of the first failed read
    bool direct = false;   // read with direct I/O, not from the page cache
    int direct_error = 0;  // why not, when direct is false
    bool clean() const { return done && differing == 0 && unreadable == 0; }
};

// Returns outcome.clean(). The descriptor's flags are as before when it returns.
bool ReadBack(int fd, const ReadBackPlan& plan, ReadBackOutcome* outcome);

// The chunk indexes a sample reads: `count` chunks at even spacing over `chunks`, the first and
// the last among them, in increasing order without repeats.
uint64_t SampleChunk(uint64_t index, uint64_t count, uint64_t chunks);
uint64_t SampleCount(uint64_t chunks, unsigned sample_per);
