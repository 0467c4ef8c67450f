// Several positioned reads and writes in flight on one descriptor, through io_uring's system
// calls (no library: the static rescue program and the packages need nothing more). Where the
// kernel refuses io_uring, or refuses to take a request, the request is carried out with pread or
// pwrite at the wait instead.
#include <morrowkeep/sys/sys.h>

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

// One queue per descriptor: the shared submission and completion ring mappings with pointers into
// them, and the slot table that owns each request until its completion is read. ring below zero
// means no mapping is in use.
struct SysIoQueue {
    int fd = -1;
    unsigned depth = 0;
    int ring = -1;  // -1: each request carried out in turn at the wait
    void* sq_map = MAP_FAILED;
    size_t sq_map_size = 0;
    void* cq_map = MAP_FAILED;
    size_t cq_map_size = 0;
    io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
    size_t sqes_size = 0;
    // Pointers into the shared mappings, set by map_ring; the kernel reads the submission tail and
    // array and advances the completion tail.
    unsigned* sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned* sq_array = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned cq_mask = 0;
    io_uring_cqe* cqes = nullptr;

    // The iovec lives in the slot because the kernel reads it after submission; slots is sized
    // once at open and never resized, so these addresses stay put.
    struct Slot {
        bool used = false;
        SysIoRequest request;
        iovec vec{};
    };
    std::vector<Slot> slots;           // the requests in flight or waiting to be sent, by slot
    std::deque<unsigned> pending;      // slots not yet sent, in the order given
    std::deque<SysIoResult> finished;  // results already known, handed out first
    unsigned in_kernel = 0;            // slots the kernel has
};

namespace {

// Acquire and release order our reads and writes of ring entries against the kernel's updates of
// the head and tail counters.
unsigned load_acquire(const unsigned* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void store_release(unsigned* p, unsigned v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Raw system calls, since no io_uring library is linked; both return -1 with errno set on failure.
int uring_setup(unsigned entries, io_uring_params* p) {
    return static_cast<int>(::syscall(__NR_io_uring_setup, entries, p));
}

int uring_enter(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    return static_cast<int>(::syscall(__NR_io_uring_enter, ring, to_submit, min_complete, flags, nullptr, 0));
}

// Frees whatever map_ring managed to set up, after any partial failure; with a single mapping
// cq_map equals sq_map and is unmapped once. Leaves ring at -1, which switches the queue to the
// in-turn path.
void unmap(SysIoQueue* q) {
    if (q->sqes != MAP_FAILED) ::munmap(q->sqes, q->sqes_size);
    if (q->cq_map != MAP_FAILED && q->cq_map != q->sq_map) ::munmap(q->cq_map, q->cq_map_size);
    if (q->sq_map != MAP_FAILED) ::munmap(q->sq_map, q->sq_map_size);
    if (q->ring >= 0) ::close(q->ring);
    q->ring = -1;
}

// The kernel may round depth up, so sizes use the entry counts it reports: e.g. sq_off.array 64
// with 8 entries gives 64 + 8 × 4 = 96 bytes. With IORING_FEAT_SINGLE_MMAP both rings share one
// mapping, made as large as the bigger of the two.
bool map_ring(SysIoQueue* q) {
    io_uring_params p{};
    q->ring = uring_setup(q->depth, &p);
    if (q->ring < 0) return false;
    q->sq_map_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    q->cq_map_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single && q->cq_map_size > q->sq_map_size) q->sq_map_size = q->cq_map_size;
    q->sq_map = ::mmap(nullptr, q->sq_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, q->ring,
                       IORING_OFF_SQ_RING);
    if (q->sq_map == MAP_FAILED) return false;
    q->cq_map = single ? q->sq_map
                       : ::mmap(nullptr, q->cq_map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, q->ring,
                                IORING_OFF_CQ_RING);
    if (q->cq_map == MAP_FAILED) return false;
    q->sqes_size = p.sq_entries * sizeof(io_uring_sqe);
    q->sqes = static_cast<io_uring_sqe*>(
        ::mmap(nullptr, q->sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, q->ring, IORING_OFF_SQES));
    if (q->sqes == MAP_FAILED) return false;
    char* sq = static_cast<char*>(q->sq_map);
    char* cq = static_cast<char*>(q->cq_map);
    q->sq_tail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    // Masks are read once: ring sizes are powers of two, so counter & mask wraps the ever-growing
    // head and tail.
    q->sq_mask = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    q->sq_array = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    q->cq_head = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    q->cq_tail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    q->cq_mask = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    q->cqes = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    return true;
}

// One pread or pwrite, retried on EINTR; a short transfer is reported as it is. On failure moved
// is -1 and error holds errno.
SysIoResult carry_out(int fd, const SysIoRequest& r) {
    SysIoResult out;
    out.tag = r.tag;
    do {
        out.moved = r.write ? ::pwrite(fd, r.data, r.length, r.offset) : ::pread(fd, r.data, r.length, r.offset);
    } while (out.moved < 0 && errno == EINTR);
    out.error = out.moved < 0 ? errno : 0;
    return out;
}

// Hands the pending slots to the kernel; what it does not take is carried out here.
void send_pending(SysIoQueue* q) {
    unsigned count = 0;
    // The kernel never writes the submission tail, so a plain read is enough.
    unsigned tail = *q->sq_tail;
    for (unsigned slot : q->pending) {
        SysIoQueue::Slot& s = q->slots[slot];
        s.vec.iov_base = s.request.data;
        s.vec.iov_len = s.request.length;
        // Entries follow the tail: e.g. tail 14, mask 7 and three requests fill entries 6, 7 and
        // 0.
        const unsigned index = (tail + count) & q->sq_mask;
        io_uring_sqe& sqe = q->sqes[index];
        sqe = io_uring_sqe{};
        sqe.opcode = s.request.write ? IORING_OP_WRITEV : IORING_OP_READV;
        sqe.fd = q->fd;
        sqe.off = static_cast<__u64>(s.request.offset);
        // The kernel reads the iovec by address, so it must be the slot's own, which lives until
        // the completion is read.
        sqe.addr = reinterpret_cast<__u64>(&s.vec);
        sqe.len = 1;
        // user_data carries the slot number so the completion can find its request.
        sqe.user_data = slot;
        // The array maps ring position to entry index; here the two are kept equal.
        q->sq_array[index] = index;
        ++count;
    }
    // Publishing the tail before entering lets the kernel see every filled entry.
    store_release(q->sq_tail, tail + count);
    unsigned taken = 0;
    while (taken < count) {
        // io_uring_enter may take fewer than asked; loop until all are taken, it returns zero, or
        // it fails with anything but EINTR.
        int n = uring_enter(q->ring, count - taken, 0, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        taken += static_cast<unsigned>(n);
    }
    // Requests the kernel would not take are withdrawn from the ring and done the ordinary way.
    store_release(q->sq_tail, tail + taken);
    // The first taken entries are the first pending slots, so the rest are done here, and their
    // results are handed out ahead of kernel completions.
    for (unsigned i = 0; i < count; ++i) {
        const unsigned slot = q->pending[i];
        if (i < taken) {
            ++q->in_kernel;
            continue;
        }
        q->finished.push_back(carry_out(q->fd, q->slots[slot].request));
        q->slots[slot].used = false;
    }
    q->pending.clear();
}

}  // namespace

// A queue comes back even when io_uring is unavailable: ring stays -1 and each wait does one
// request itself. Only a negative descriptor or zero depth gives nullptr.
SysIoQueue* sys_ioq_open(int fd, unsigned depth) {
    if (fd < 0 || depth == 0) {
        errno = EINVAL;
        return nullptr;
    }
    SysIoQueue* q = new SysIoQueue;
    q->fd = fd;
    q->depth = depth;
    q->slots.resize(depth);
    if (!map_ring(q)) unmap(q);
    return q;
}

// Takes the lowest free slot and only records the request; it reaches the kernel at the next wait.
// A slot stays busy until its completion is read.
bool sys_ioq_submit(SysIoQueue* q, const SysIoRequest& request) {
    for (unsigned slot = 0; slot < q->depth; ++slot) {
        if (q->slots[slot].used) continue;
        q->slots[slot].used = true;
        q->slots[slot].request = request;
        q->pending.push_back(slot);
        return true;
    }
    errno = EBUSY;
    return false;
}

bool sys_ioq_wait(SysIoQueue* q, SysIoResult* result) {
    // Without a ring, one pending request is done now, in submission order; finished stays empty
    // on this path.
    if (q->ring < 0) {
        if (q->pending.empty()) return false;
        const unsigned slot = q->pending.front();
        q->pending.pop_front();
        *result = carry_out(q->fd, q->slots[slot].request);
        q->slots[slot].used = false;
        return true;
    }
    // Sending first means a wait with only pending requests has something to wait on.
    if (!q->pending.empty()) send_pending(q);
    // Nothing finished and nothing in the kernel: false tells the caller the queue is drained.
    if (q->finished.empty() && q->in_kernel == 0) return false;
    while (q->finished.empty()) {
        // Only this code writes cq_head, so a plain read suffices; the acquire load of the tail
        // makes the completion entry's contents visible.
        unsigned head = *q->cq_head;
        if (head != load_acquire(q->cq_tail)) {
            const io_uring_cqe& cqe = q->cqes[head & q->cq_mask];
            const unsigned slot = static_cast<unsigned>(cqe.user_data);
            SysIoResult r;
            r.tag = q->slots[slot].request.tag;
            // The kernel reports failure as a negated errno in res: a res of -e becomes moved -1
            // and error e.
            r.moved = cqe.res < 0 ? -1 : cqe.res;
            r.error = cqe.res < 0 ? -cqe.res : 0;
            // The entry goes back to the kernel only after its fields are copied out.
            store_release(q->cq_head, head + 1);
            q->slots[slot].used = false;
            --q->in_kernel;
            q->finished.push_back(r);
            break;
        }
        // No completion ready: block until at least one arrives; EINTR just loops back to the
        // check.
        if (uring_enter(q->ring, 0, 1, IORING_ENTER_GETEVENTS) < 0 && errno != EINTR) {
            // The ring cannot be waited on: nothing more will come from it.
            const int error = errno;
            // After send_pending every used slot is one the kernel holds, so each gets a failure
            // result carrying the enter error and is freed.
            for (SysIoQueue::Slot& s : q->slots) {
                if (!s.used) continue;
                s.used = false;
                q->finished.push_back(SysIoResult{s.request.tag, -1, error});
            }
            q->in_kernel = 0;
        }
    }
    *result = q->finished.front();
    q->finished.pop_front();
    return true;
}

// Unsent requests are dropped with no result; in-kernel ones still finish at a wait. On the
// no-ring path every request is pending, so all are dropped.
void sys_ioq_cancel(SysIoQueue* q) {
    for (unsigned slot : q->pending) q->slots[slot].used = false;
    q->pending.clear();
}

// Null is accepted and ignored.
void sys_ioq_close(SysIoQueue* q) {
    if (!q) return;
    sys_ioq_cancel(q);
    SysIoResult ignored;
    // The kernel may still be writing into the caller's buffers: they stay theirs until it is done.
    while (q->in_kernel > 0 && sys_ioq_wait(q, &ignored)) {
    }
    // Results drained above, and any left in finished, are discarded with the queue.
    unmap(q);
    delete q;
}
