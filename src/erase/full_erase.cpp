#include <morrowkeep/erase/full_erase.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "device/block_device.h"
#include "erase/chunk_stream.h"
#include <morrowkeep/erase/erase_result.h>
#include "erase/progress_bar.h"
#include "erase/aligned_buffer.h"
#include "erase/time_to_second.h"
#include "sys/retry_io.h"
#include <morrowkeep/sys/sys.h>

namespace {

// The rest of a chunk written with one call at a time: a short write goes on with the rest; a
// write that makes no progress is a failure. Returns 0, or the errno of the failure (-1 for a
// write that wrote nothing, which sets none). `done` counts the chunk's bytes written, so that a
// second try goes on from there.
int write_chunk(int fd, const unsigned char* data, uint64_t first_sector, uint64_t sectors, size_t* written) {
    size_t& done = *written;
    const off_t offset = static_cast<off_t>(first_sector * erase_io::kSectorBytes);
    const size_t want = static_cast<size_t>(sectors * erase_io::kSectorBytes);
    const size_t start = done;
    done = start + transfer_all(want - start, [&](size_t moved, size_t left) {
               errno = 0;
               return sys_pwrite(fd, data + start + moved, left, offset + static_cast<off_t>(start + moved));
           });
    if (done < want) return errno ? errno : -1;
    return 0;
}

// Direct I/O on the descriptor as asked; the errno when refused.
int set_direct(int fd, int flags, bool on) {
    int wanted = on ? flags | O_DIRECT : flags & ~O_DIRECT;
    return sys_fcntl(fd, F_SETFL, wanted) == 0 ? 0 : (errno ? errno : EINVAL);
}

}  // namespace

uint64_t getTotalLBA(int fd) {
    unsigned long sectors = 0;
    if (!block_device_sectors(fd, &sectors)) return 0;
    return sectors;
}

int OverwriteDevice(int fd, OverwriteOutcome* o) {
    *o = OverwriteOutcome{};
    const uint64_t total = getTotalLBA(fd);
    o->total = total;
    if (total == 0) return o->result = kEraseOpenFail;
    erase_io::AlignedBuffer buffer = erase_io::aligned_buffer(erase_io::kChunkSectors * erase_io::kSectorBytes);
    if (!buffer) return o->result = kEraseOpenFail;
    std::memset(buffer.get(), 0xFF, erase_io::kChunkSectors * erase_io::kSectorBytes);

    // Through the page cache a write error surfaces only at the flush, without its sector.
    const int flags = sys_fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        o->fell_back = true;
        o->fallback_error = errno;
    } else if (flags & O_DIRECT) {
        o->direct = true;
    } else if ((o->fallback_error = set_direct(fd, flags, true)) == 0) {
        o->direct = true;
    } else {
        o->fell_back = true;
    }
    bool direct_now = o->direct;

    // The writes go out from the device's start; a device that cannot seek there is refused
    // before anything is written.
    o->failed_step = "seek";
    errno = 0;
    if (sys_lseek(fd, 0, SEEK_SET) != 0) {
        o->error = errno ? errno : EIO;
        o->result = kEraseWriteFail;
    }

    uint64_t position = 0;
    int percent = 0, drawn = -1;
    const int64_t start = TimeToSecond();
    // Taken before each chunk's turn: the seconds the writes before it took.
    int elapsed = 0;
    const uint64_t chunks = (total + erase_io::kChunkSectors - 1) / erase_io::kChunkSectors;
    auto place = [&](uint64_t index) {
        ChunkPlace p;
        p.first_sector = index * erase_io::kChunkSectors;
        p.sectors = p.first_sector + erase_io::kChunkSectors > total ? total - p.first_sector : erase_io::kChunkSectors;
        return p;
    };
    // Several chunks are in flight; each is seen here in order, so the one reported is the first
    // that failed and every chunk before it was written.
    auto finished = [&](ChunkDone& c) {
        o->failed_step = "write";
        int error = c.error;
        size_t done = c.moved;
        // A device that takes direct I/O only in other sizes: the page cache writes the rest.
        // Chunks already sent directly and refused the same way are written again the same way.
        if (error == EINVAL && (direct_now || o->fell_back) && (!direct_now || set_direct(fd, flags, false) == 0)) {
            if (direct_now) {
                direct_now = false;
                o->fell_back = true;
                o->fallback_at = c.place.first_sector;
                o->fallback_error = EINVAL;
            }
            error = write_chunk(fd, buffer.get(), c.place.first_sector, c.place.sectors, &done);
        }
        if (error) {
            o->failed_at = c.place.first_sector;
            o->error = error < 0 ? 0 : error;
            o->result = kEraseWriteFail;
            return false;
        }
        position = c.place.first_sector + c.place.sectors;
        percent = static_cast<int>(position * 100 / total);
        // Redrawing only in even seconds, and only when the figure moves, keeps the terminal from
        // slowing the writes: a large drive takes many chunks to a percent.
        if (elapsed % 2 == 0 && percent != drawn) {
            ProgressBar(percent);
            drawn = percent;
        }
        elapsed = static_cast<int>(TimeToSecond() - start);
        return true;
    };
    if (o->result == kEraseOk && !TransferChunks(fd, true, chunks, kChunksInFlight, place, buffer.get(), finished) &&
        o->result == kEraseOk) {
        // No queue or buffer for the writes: the chunk not reached is the failure.
        o->failed_step = "write";
        o->failed_at = position;
        o->error = errno ? errno : ENOMEM;
        o->result = kEraseWriteFail;
    }
    // The data must be on the device, not only in the page cache (or the drive's cache), before
    // success is reported.
    if (o->result == kEraseOk && sys_fsync(fd) != 0) {
        o->failed_step = "flush";
        o->failed_at = 0;
        o->error = errno ? errno : EIO;
        o->result = kEraseWriteFail;
    }
    if (flags >= 0 && direct_now != ((flags & O_DIRECT) != 0)) set_direct(fd, flags, (flags & O_DIRECT) != 0);
    if (o->result == kEraseOk) {
        o->failed_step = "";
        ProgressBar(percent);
    }
    return o->result;
}

int FullErase(int fd, uint64_t* lastSector) {
    OverwriteOutcome outcome;
    int result = OverwriteDevice(fd, &outcome);
    if (result == kEraseWriteFail) *lastSector = outcome.failed_at;
    return result;
}
