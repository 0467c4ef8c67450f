/*
 * Models the simulated drive's block device for one machine. Each call first resolves the
 * descriptor to a drive, and fails with EBADF when there is none. Seeks move a per-descriptor
 * offset. Positioned writes copy into a byte area sized from the drive's sector count and leave
 * that offset alone. The area is created by the first write, zero-filled to the full device size,
 * and flush only checks the descriptor.
 */
#include "sim/model/storage.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "sim/model/faults.h"

namespace sim {

namespace {
// Sectors are 512 bytes, so a drive of 8 sectors is 4096 bytes long.
off_t device_bytes(const Drive& d) { return static_cast<off_t>(d.num("sectors")) * 512; }
}  // namespace

off_t storage_lseek(Machine& m, int fd, off_t offset, int whence) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    // An unknown whence yields a base of -1, which the next check rejects with EINVAL.
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.offset(fd) : whence == SEEK_END ? device_bytes(*d) : -1;
    if (base < 0 || base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    m.offset(fd) = base + offset;
    return m.offset(fd);
}

ssize_t storage_pwrite(Machine& m, int fd, const void* buf, size_t count, off_t offset) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    off_t size = device_bytes(*d);
    if (offset >= size) {
        if (count == 0) return 0;
        errno = ENOSPC;
        return -1;
    }
    size_t n = count;
    // Writes that run past the end are cut short: on a 4096-byte device, 1000 bytes at offset 3500
    // copy 596 bytes and return 596.
    if (static_cast<off_t>(n) > size - offset) n = static_cast<size_t>(size - offset);
    std::vector<uint8_t>& area = d->blob("storage");
    if (static_cast<off_t>(area.size()) < size) area.resize(static_cast<size_t>(size), 0);
    std::memcpy(area.data() + offset, buf, n);
    return static_cast<ssize_t>(n);
}

int storage_fsync(Machine& m, int fd) {
    if (!m.by_fd(fd)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

}  // namespace sim
