// SPDX-License-Identifier: Apache-2.0
// The chunks of a device read or written with several in flight, so that a device that works on
// many requests at once runs at its own speed; each chunk is still handed back on its own, in
// the order given, with its own result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Chunks kept in flight by the overwrite and the read-back: 2 MiB of 64 KiB requests.
const unsigned kChunksInFlight = 32;

struct ChunkPlace {
    uint64_t first_sector = 0;
    uint64_t sectors = 0;
};

struct ChunkDone {
    uint64_t index = 0;
    ChunkPlace place;
    unsigned char* data = nullptr;  // the chunk's bytes: a read's own buffer, a write's the caller's
    int error = 0;                  // 0, the errno of the failure, or -1 for a transfer that moved nothing
    size_t moved = 0;               // bytes of the chunk moved, whole when error is 0
};

// Reads or writes the chunks [0, count), `place(index)` saying where each one is, with up to
// `depth` in flight (and 512-byte sectors), and hands each one to `finished` in index order. A
// short transfer is taken on from where it stopped. Every write sends `write_data`; every read
// gets a buffer of its own, aligned for direct I/O. When `finished` returns false no further chunk
// is started; those already in flight finish unseen. False when no buffer or queue could be had.
bool TransferChunks(int fd, bool write, uint64_t count, unsigned depth,
                    const std::function<ChunkPlace(uint64_t)>& place, const unsigned char* write_data,
                    const std::function<bool(ChunkDone&)>& finished);
