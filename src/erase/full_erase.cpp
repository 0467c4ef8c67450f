#include "erase/full_erase.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "device/block_device.h"
#include "erase/erase_result.h"
#include "erase/progress_bar.h"
#include "erase/time_to_second.h"
#include "sys/retry_io.h"
#include "sys/sys.h"

namespace {

const uint64_t kSector = 512;
const uint64_t kChunkSectors = 128;

// A short write goes on with the rest; a write that makes no progress is a failure.
bool write_chunk(int fd, const unsigned char* data, uint64_t first_sector, uint64_t sectors) {
    off_t offset = static_cast<off_t>(first_sector * kSector);
    if (sys_lseek(fd, offset, SEEK_SET) != offset) return false;
    return write_all(fd, data, static_cast<size_t>(sectors * kSector), sys_write);
}

}  // namespace

uint64_t getTotalLBA(int fd) {
    unsigned long sectors = 0;
    if (!block_device_sectors(fd, &sectors)) return 0;
    return sectors;
}

int FullErase(int fd, uint64_t* lastSector) {
    const uint64_t total = getTotalLBA(fd);
    if (total == 0) return kEraseOpenFail;
    std::vector<unsigned char> buffer(kChunkSectors * kSector, 0xFF);
    uint64_t position = 0, chunk = kChunkSectors;
    int percent = 0;
    const int64_t start = TimeToSecond();
    while (position < total) {
        int elapsed = static_cast<int>(TimeToSecond() - start);
        if (position + chunk > total) chunk = total - position;
        if (!write_chunk(fd, buffer.data(), position, chunk)) {
            *lastSector = position;
            return kEraseWriteFail;
        }
        position += chunk;
        percent = static_cast<int>(position * 100 / total);
        // Redrawing only in even seconds keeps the terminal from slowing the writes.
        if (elapsed % 2 == 0) ProgressBar(percent);
    }
    // The data must be on the device, not only in the page cache, before success is reported.
    if (sys_fsync(fd) != 0) {
        *lastSector = 0;
        return kEraseWriteFail;
    }
    ProgressBar(percent);
    return kEraseOk;
}
