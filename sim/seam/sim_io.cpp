// Device I/O on the simulated machine: device nodes are simulated drives.
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>

#include "sim/model/devfs.h"
#include "sim/model/kernel.h"
#include "sim/model/machine.h"
#include "sim/model/storage.h"
#include "sim/seam/sim_io_queue.h"
#include <morrowkeep/sys/sys.h>

namespace {

// As the kernel's exclusive claim: a node that is mounted, swap or held refuses O_EXCL, and so
// does the whole disk while any of its partitions is; a partition refuses it while the whole
// disk is claimed (in-use=1), not because another partition is; a namespace while it is used.
// A loop device opens its backing without a claim.
bool claims(const std::string& state) { return !state.empty() && state != "loop" && state != "free"; }

bool claimed(const sim::Node& n) {
    if (n.drive->get(sim::Key::InUse) == "1") return true;
    std::vector<sim::Partition> parts = sim::partitions(*n.drive);
    if (n.partition) return claims(parts[static_cast<size_t>(n.partition - 1)].state);
    if (n.nsid) return claims(sim::namespace_uses(*n.drive)[n.nsid - 1]);
    for (const sim::Partition& p : parts)
        if (claims(p.state)) return true;
    return false;
}

}  // namespace

int sys_open(const char* path, int flags) {
    sim::Machine& m = sim::machine();
    sim::Node n;
    std::string resolved;
    // Symlinks lead to the node, as the real open follows them.
    if (!path || !sim::fs_realpath(m, path, &resolved) || !m.node(resolved, &n)) {
        errno = ENOENT;
        return -1;
    }
    if (n.drive->listed(sim::Key::Refuse, "open")) {
        errno = EACCES;
        return -1;
    }
    if ((flags & O_EXCL) && claimed(n)) {
        errno = EBUSY;
        return -1;
    }
    // As a file system without direct I/O: open(O_DIRECT) fails with EINVAL.
    if ((flags & O_DIRECT) && n.drive->kind == sim::Kind::Sata && !sim::storage_direct_io(*n.drive)) {
        errno = EINVAL;
        return -1;
    }
    return m.open(resolved, flags);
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

ssize_t sys_pread(int fd, void* buf, size_t count, off_t offset) {
    return sim::storage_pread(sim::machine(), fd, buf, count, offset);
}

int sys_fsync(int fd) { return sim::storage_fsync(sim::machine(), fd); }

int sys_fcntl(int fd, int cmd, long arg) { return sim::storage_fcntl(sim::machine(), fd, cmd, arg); }

int sys_stat(const char* path, struct stat* st) { return sim::fs_stat(sim::machine(), path ? path : "", st); }

bool sys_realpath(const char* path, std::string* resolved) {
    return sim::fs_realpath(sim::machine(), path ? path : "", resolved);
}

bool sys_read_file(const char* path, std::string* text) { return sim::fs_read(sim::machine(), path ? path : "", text); }

bool sys_list_dir(const char* path, std::vector<std::string>* names) {
    return sim::fs_list(sim::machine(), path ? path : "", names);
}

// Requests kept in flight: each is carried out in turn at the wait, in the order given, so that a
// drive's log and its faults come out as from one request at a time. How many were waiting at
// once is kept for the tests, which may also have the last one given carried out first, as a
// device that finishes requests out of order.
struct SysIoQueue {
    int fd = -1;
    unsigned depth = 0;
    std::deque<SysIoRequest> waiting;
};

namespace {

unsigned g_most_in_flight = 0;
bool g_last_first = false;

}  // namespace

namespace sim {

unsigned io_queue_most_in_flight() { return g_most_in_flight; }
void io_queue_reset_most_in_flight() { g_most_in_flight = 0; }
void io_queue_finish_last_first(bool on) { g_last_first = on; }

}  // namespace sim

SysIoQueue* sys_ioq_open(int fd, unsigned depth) {
    if (fd < 0 || depth == 0) {
        errno = EINVAL;
        return nullptr;
    }
    SysIoQueue* q = new SysIoQueue;
    q->fd = fd;
    q->depth = depth;
    return q;
}

bool sys_ioq_submit(SysIoQueue* q, const SysIoRequest& request) {
    if (q->waiting.size() >= q->depth) {
        errno = EBUSY;
        return false;
    }
    q->waiting.push_back(request);
    if (q->waiting.size() > g_most_in_flight) g_most_in_flight = static_cast<unsigned>(q->waiting.size());
    return true;
}

bool sys_ioq_wait(SysIoQueue* q, SysIoResult* result) {
    if (q->waiting.empty()) return false;
    const SysIoRequest r = g_last_first ? q->waiting.back() : q->waiting.front();
    if (g_last_first) {
        q->waiting.pop_back();
    } else {
        q->waiting.pop_front();
    }
    errno = 0;
    result->tag = r.tag;
    result->moved = r.write ? sys_pwrite(q->fd, r.data, r.length, r.offset)
                            : sys_pread(q->fd, r.data, r.length, r.offset);
    result->error = result->moved < 0 ? errno : 0;
    return true;
}

void sys_ioq_cancel(SysIoQueue* q) { q->waiting.clear(); }

void sys_ioq_close(SysIoQueue* q) { delete q; }
