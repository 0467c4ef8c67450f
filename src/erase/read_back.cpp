// SPDX-License-Identifier: Apache-2.0
#include "erase/read_back.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <vector>

#include "erase/aligned_buffer.h"
#include "erase/chunk_stream.h"
#include <morrowkeep/erase/full_erase.h>
#include "sys/retry_io.h"
#include <morrowkeep/sys/sys.h>

namespace {

// memcmp against a sector of the pattern keeps the comparison ahead of the reads in flight.
bool sector_holds(const unsigned char* sector, int pattern) {
    static const std::vector<unsigned char> ones(erase_io::kSectorBytes, 0xFF), zeros(erase_io::kSectorBytes, 0x00);
    if (pattern == 0xFF) return std::memcmp(sector, ones.data(), erase_io::kSectorBytes) == 0;
    if (pattern == 0x00) return std::memcmp(sector, zeros.data(), erase_io::kSectorBytes) == 0;
    for (uint64_t i = 0; i < erase_io::kSectorBytes; ++i)
        if (sector[i] != pattern) return false;
    return true;
}

// Reads the chunk whole; 0 or the errno of the failure (EIO for a read that ended early).
int read_chunk(int fd, unsigned char* data, uint64_t first_sector, uint64_t sectors) {
    const size_t want = static_cast<size_t>(sectors * erase_io::kSectorBytes);
    size_t done = transfer_all(want, [&](size_t moved, size_t left) {
        errno = 0;
        return sys_pread(fd, data + moved, left, static_cast<off_t>(first_sector * erase_io::kSectorBytes + moved));
    });
    if (done < want) return errno ? errno : EIO;
    return 0;
}

// Counts the sectors read into `data` and those of them that do not hold the pattern.
void compare(ReadBackOutcome* o, const unsigned char* data, uint64_t first, uint64_t sectors) {
    o->sectors_read += sectors;
    for (uint64_t s = 0; s < sectors; ++s) {
        const unsigned char* sector = data + s * erase_io::kSectorBytes;
        if (o->pattern < 0) o->pattern = sector[0] == 0x00 ? 0x00 : 0xFF;
        if (sector_holds(sector, o->pattern)) continue;
        if (!o->differing) o->first_differing = first + s;
        ++o->differing;
    }
}

}  // namespace

uint64_t SampleCount(uint64_t chunks, unsigned sample_per) {
    if (sample_per == 0) return chunks;
    uint64_t count = (chunks + sample_per - 1) / sample_per;
    if (count < 2) count = 2;
    return count < chunks ? count : chunks;
}

uint64_t SampleChunk(uint64_t index, uint64_t count, uint64_t chunks) {
    if (count <= 1 || chunks <= 1) return 0;
    // Even spacing from the first chunk to the last; count <= chunks keeps them apart.
    unsigned __int128 at = static_cast<unsigned __int128>(index) * (chunks - 1) / (count - 1);
    return static_cast<uint64_t>(at);
}

bool ReadBack(int fd, const ReadBackPlan& plan, ReadBackOutcome* o) {
    *o = ReadBackOutcome{};
    o->pattern = plan.pattern;
    o->total = getTotalLBA(fd);
    if (o->total == 0) return false;
    o->chunks = (o->total + erase_io::kChunkSectors - 1) / erase_io::kChunkSectors;
    // One sector, aligned for direct I/O, for reading a failed chunk again sector by sector.
    erase_io::AlignedBuffer sector = erase_io::aligned_buffer(erase_io::kSectorBytes);
    if (!sector) return false;

    // Read from the drive, not from what the page cache kept of the writes.
    const int flags = sys_fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && (flags & O_DIRECT)) {
        o->direct = true;
    } else if (flags >= 0 && sys_fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
        o->direct = true;
    } else {
        o->direct_error = errno ? errno : EINVAL;
    }

    const uint64_t count = SampleCount(o->chunks, plan.sample_per);
    auto place = [&](uint64_t i) {
        ChunkPlace p;
        p.first_sector = (plan.sample_per ? SampleChunk(i, count, o->chunks) : i) * erase_io::kChunkSectors;
        p.sectors = p.first_sector + erase_io::kChunkSectors > o->total ? o->total - p.first_sector
                                                                        : erase_io::kChunkSectors;
        return p;
    };
    // Several chunks are read at once; each is looked at here in order.
    auto finished = [&](ChunkDone& c) {
        const uint64_t first = c.place.first_sector;
        const uint64_t sectors = c.place.sectors;
        ++o->chunks_read;
        if (c.error == 0) {
            compare(o, c.data, first, sectors);
            return true;
        }
        // The chunk again a sector at a time: which of its sectors cannot be read, exactly.
        for (uint64_t s = first; s < first + sectors; ++s) {
            int error = read_chunk(fd, sector.get(), s, 1);
            if (error == 0) {
                compare(o, sector.get(), s, 1);
                continue;
            }
            if (!o->unreadable) {
                o->first_unreadable = s;
                o->read_error = error;
            }
            ++o->unreadable;
        }
        return true;
    };
    const bool all = TransferChunks(fd, false, count, kChunksInFlight, place, nullptr, finished);
    if (flags >= 0 && o->direct && !(flags & O_DIRECT)) sys_fcntl(fd, F_SETFL, flags);
    if (!all) return false;
    o->done = true;
    return o->clean();
}
