// SPDX-License-Identifier: Apache-2.0
#include "erase/read_back.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>

#include "erase/chunk_stream.h"
#include <morrowkeep/erase/full_erase.h>
#include <morrowkeep/sys/sys.h>

namespace {

const uint64_t kSector = 512;
const uint64_t kChunkSectors = 128;

// memcmp against a sector of the pattern keeps the comparison ahead of the reads in flight.
bool sector_holds(const unsigned char* sector, int pattern) {
    static const std::vector<unsigned char> ones(kSector, 0xFF), zeros(kSector, 0x00);
    if (pattern == 0xFF) return std::memcmp(sector, ones.data(), kSector) == 0;
    if (pattern == 0x00) return std::memcmp(sector, zeros.data(), kSector) == 0;
    for (uint64_t i = 0; i < kSector; ++i)
        if (sector[i] != pattern) return false;
    return true;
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
    o->chunks = (o->total + kChunkSectors - 1) / kChunkSectors;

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
        p.first_sector = (plan.sample_per ? SampleChunk(i, count, o->chunks) : i) * kChunkSectors;
        p.sectors = p.first_sector + kChunkSectors > o->total ? o->total - p.first_sector : kChunkSectors;
        return p;
    };
    // Several chunks are read at once; each is looked at here in order.
    auto finished = [&](ChunkDone& c) {
        const uint64_t first = c.place.first_sector;
        const uint64_t sectors = c.place.sectors;
        ++o->chunks_read;
        int error = c.error < 0 ? EIO : c.error;
        if (error) {
            if (!o->unreadable) {
                o->first_unreadable = first;
                o->read_error = error;
            }
            o->unreadable += sectors;
            return true;
        }
        o->sectors_read += sectors;
        for (uint64_t s = 0; s < sectors; ++s) {
            const unsigned char* sector = c.data + s * kSector;
            if (o->pattern < 0) o->pattern = sector[0] == 0x00 ? 0x00 : 0xFF;
            if (sector_holds(sector, o->pattern)) continue;
            if (!o->differing) o->first_differing = first + s;
            ++o->differing;
        }
        return true;
    };
    const bool all = TransferChunks(fd, false, count, kChunksInFlight, place, nullptr, finished);
    if (flags >= 0 && o->direct && !(flags & O_DIRECT)) sys_fcntl(fd, F_SETFL, flags);
    if (!all) return false;
    o->done = true;
    return o->clean();
}
