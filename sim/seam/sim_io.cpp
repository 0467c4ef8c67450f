// Device I/O on the simulated machine: device nodes are simulated drives.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "sim/model/kernel.h"
#include "sim/model/machine.h"
#include "sim/model/storage.h"
#include "sys/sys.h"

int sys_open(const char* path, int flags) {
    sim::Machine& m = sim::machine();
    sim::Drive* d = path ? m.find(path) : nullptr;
    if (!d) {
        errno = ENOENT;
        return -1;
    }
    if (d->listed(sim::Key::Refuse, "open")) {
        errno = EACCES;
        return -1;
    }
    // A block device that is mounted, swap or held by a driver refuses an exclusive open.
    if ((flags & O_EXCL) && d->get(sim::Key::InUse) == "1") {
        errno = EBUSY;
        return -1;
    }
    return m.open(path);
}

int sys_close(int fd) {
    if (sim::machine().close(fd) == 0) return 0;
    errno = EBADF;
    return -1;
}

int sys_ioctl(int fd, unsigned long request, void* arg) { return sim::kernel_ioctl(sim::machine(), fd, request, arg); }

off_t sys_lseek(int fd, off_t offset, int whence) { return sim::storage_lseek(sim::machine(), fd, offset, whence); }

ssize_t sys_write(int fd, const void* buf, size_t count) {
    sim::Machine& m = sim::machine();
    if (!m.by_fd(fd)) {
        errno = EBADF;
        return -1;
    }
    off_t& pos = m.offset(fd);
    ssize_t n = sim::storage_pwrite(m, fd, buf, count, pos);
    if (n > 0) pos += n;
    return n;
}

ssize_t sys_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    return sim::storage_pwrite(sim::machine(), fd, buf, count, offset);
}

int sys_fsync(int fd) { return sim::storage_fsync(sim::machine(), fd); }
