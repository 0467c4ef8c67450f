#include "sim/model/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include "sim/model/features.h"
#include "sim/model/virtual_time.h"

namespace sim {

namespace {

off_t device_bytes(const Drive& d) { return static_cast<off_t>(d.num(Key::Sectors)) * 512; }

bool index_listed(const Drive& d, Key key, long long n) {
    std::stringstream list(d.get(key));
    std::string item;
    while (std::getline(list, item, ','))
        if (item != "none" && std::stoll(item) == n) return true;
    return false;
}

}  // namespace

std::vector<uint8_t>& storage_area(Drive& d) {
    std::vector<uint8_t>& area = d.blob("storage");
    size_t size = static_cast<size_t>(device_bytes(d));
    if (area.size() < size) area.resize(size, 0);
    return area;
}

void zero_storage(Drive& d) {
    std::vector<uint8_t>& area = d.blob("storage");
    std::fill(area.begin(), area.end(), 0);
}

off_t storage_lseek(Machine& m, int fd, off_t offset, int whence) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    if (d->listed(Key::Refuse, "seek")) {
        errno = EIO;
        return -1;
    }
    off_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? m.offset(fd)
                 : whence == SEEK_END ? device_bytes(*d)
                                      : -1;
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
    // An NVMe controller node is a character device: it takes no writes.
    if (offset < 0 || d->kind != Kind::Sata) {
        errno = EINVAL;
        return -1;
    }
    long long n_write = d->num(Key::Writes) + 1;
    d->set_num(Key::Writes, n_write);
    std::string line = "write offset=" + std::to_string(offset) + " len=" + std::to_string(count);
    if (d->listed(Key::Refuse, "write") || index_listed(*d, Key::WriteFailAt, n_write)) {
        d->log.push_back(line + " failed");
        errno = EIO;
        return -1;
    }
    spend(m, d->num(Key::WriteSeconds));
    off_t size = device_bytes(*d);
    if (offset >= size) {
        d->log.push_back(line + " failed");
        if (count == 0) return 0;
        errno = ENOSPC;
        return -1;
    }
    size_t n = count;
    if (static_cast<off_t>(n) > size - offset) n = static_cast<size_t>(size - offset);
    size_t limit = static_cast<size_t>(d->num(Key::WriteLimit));
    if (limit && n > limit) n = limit;
    std::vector<uint8_t>& area = storage_area(*d);
    std::memcpy(area.data() + offset, buf, n);
    d->log.push_back(n == count ? line : line + " wrote=" + std::to_string(n));
    return static_cast<ssize_t>(n);
}

int storage_fsync(Machine& m, int fd) {
    Drive* d = m.by_fd(fd);
    if (!d) {
        errno = EBADF;
        return -1;
    }
    if (d->listed(Key::Refuse, "fsync")) {
        d->log.push_back("fsync failed");
        errno = EIO;
        return -1;
    }
    d->log.push_back("fsync");
    return 0;
}

Feature storage_feature() {
    return Feature{
        "storage",
        {
            {Key::WriteLimit, kSata, "0", valid_uint, true, true},
            {Key::WriteFailAt, kSata, "none", valid_index_list, true, true},
            {Key::WriteSeconds, kSata, "0", valid_uint, true, true},
            {Key::Writes, kSata, "0", valid_uint, false, true},
        },
        {},
        {},
    };
}

}  // namespace sim
