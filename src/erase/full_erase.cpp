#include <morrowkeep/erase/full_erase.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "device/block_device.h"
#include <morrowkeep/erase/erase_result.h>
#include "erase/progress_bar.h"
#include "erase/time_to_second.h"
#include "sys/retry_io.h"
#include <morrowkeep/sys/sys.h>

namespace {

const uint64_t kSector = 512;
const uint64_t kChunkSectors = 128;
// Direct I/O wants the buffer aligned to the device's logical block; a page covers them all.
const size_t kAlignment = 4096;

// A short write goes on with the rest; a write that makes no progress is a failure. Returns 0, or
// the errno of the failure (-1 for a write that wrote nothing, which sets none). `done` counts
// the chunk's bytes written, so that a second try goes on from there.
int write_chunk(int fd, const unsigned char* data, uint64_t first_sector, uint64_t sectors, const char** step,
                size_t* written) {
    size_t& done = *written;
    off_t offset = static_cast<off_t>(first_sector * kSector + done);
    *step = "seek";
    if (sys_lseek(fd, offset, SEEK_SET) != offset) return errno ? errno : EIO;
    *step = "write";
    size_t want = static_cast<size_t>(sectors * kSector);
    const size_t start = done;
    done = start + transfer_all(want - start, [&](size_t moved, size_t left) {
               errno = 0;
               return sys_write(fd, data + start + moved, left);
           });
    if (done < want) return errno ? errno : -1;
    return 0;
}

struct FreeBuffer {
    void operator()(unsigned char* p) const { std::free(p); }
};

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
    void* memory = nullptr;
    if (posix_memalign(&memory, kAlignment, kChunkSectors * kSector) != 0) return o->result = kEraseOpenFail;
    std::unique_ptr<unsigned char, FreeBuffer> buffer(static_cast<unsigned char*>(memory));
    std::memset(buffer.get(), 0xFF, kChunkSectors * kSector);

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

    uint64_t position = 0, chunk = kChunkSectors;
    int percent = 0, drawn = -1;
    const int64_t start = TimeToSecond();
    while (position < total) {
        int elapsed = static_cast<int>(TimeToSecond() - start);
        if (position + chunk > total) chunk = total - position;
        size_t done = 0;
        int error = write_chunk(fd, buffer.get(), position, chunk, &o->failed_step, &done);
        // A device that takes direct I/O only in other sizes: the page cache writes the rest.
        if (error == EINVAL && direct_now && std::strcmp(o->failed_step, "write") == 0 &&
            set_direct(fd, flags, false) == 0) {
            direct_now = false;
            o->fell_back = true;
            o->fallback_at = position;
            o->fallback_error = EINVAL;
            error = write_chunk(fd, buffer.get(), position, chunk, &o->failed_step, &done);
        }
        if (error) {
            o->failed_at = position;
            o->error = error < 0 ? 0 : error;
            o->result = kEraseWriteFail;
            break;
        }
        position += chunk;
        percent = static_cast<int>(position * 100 / total);
        // Redrawing only in even seconds, and only when the figure moves, keeps the terminal from
        // slowing the writes: a large drive takes many chunks to a percent.
        if (elapsed % 2 == 0 && percent != drawn) {
            ProgressBar(percent);
            drawn = percent;
        }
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
