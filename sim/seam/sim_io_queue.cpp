// Requests kept in flight on the simulated machine: each is carried out in turn at the wait, in
// the order given, so that a drive's log and its faults come out as from one request at a time.
// How many were waiting at once is kept for the tests, which may also have the last one given
// carried out first, as a device that finishes requests out of order.
#include "sim/seam/sim_io_queue.h"

#include <cerrno>
#include <deque>

#include <morrowkeep/sys/sys.h>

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
