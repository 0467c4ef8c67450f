// SPDX-License-Identifier: Apache-2.0
#include "erase/chunk_stream.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "erase/aligned_buffer.h"
#include "sys/retry_io.h"
#include <morrowkeep/sys/sys.h>

namespace {

struct CloseQueue {
    void operator()(SysIoQueue* q) const { sys_ioq_close(q); }
};

// The rest of a chunk after a short or interrupted transfer, one call at a time as before.
int finish_in_place(int fd, bool write, ChunkDone& c) {
    const size_t want = static_cast<size_t>(c.place.sectors * erase_io::kSectorBytes);
    const off_t at = static_cast<off_t>(c.place.first_sector * erase_io::kSectorBytes);
    const size_t start = c.moved;
    c.moved = start + transfer_all(want - start, [&](size_t moved, size_t left) {
                  errno = 0;
                  const size_t from = start + moved;
                  return write ? sys_pwrite(fd, c.data + from, left, at + static_cast<off_t>(from))
                               : sys_pread(fd, c.data + from, left, at + static_cast<off_t>(from));
              });
    if (c.moved < want) return errno ? errno : -1;
    return 0;
}

}  // namespace

bool TransferChunks(int fd, bool write, uint64_t count, unsigned depth,
                    const std::function<ChunkPlace(uint64_t)>& place, const unsigned char* write_data,
                    const std::function<bool(ChunkDone&)>& finished) {
    if (depth == 0) depth = 1;
    if (depth > count) depth = static_cast<unsigned>(count ? count : 1);
    // A slot per chunk in flight: chunk i uses slot i % depth, so a slot is free again once the
    // chunks before it have been handed back.
    struct Slot {
        ChunkDone chunk;
        bool back = false;  // its transfer has finished
    };
    std::vector<Slot> slots(depth);
    // A read's buffer per slot, grown when a chunk needs more; freed only after the queue, which
    // waits for what the kernel still reads into them.
    std::vector<erase_io::AlignedBuffer> buffers(write ? 0 : depth);
    std::vector<size_t> sizes(buffers.size(), 0);
    std::unique_ptr<SysIoQueue, CloseQueue> queue(sys_ioq_open(fd, depth));
    if (!queue) return false;
    uint64_t next_start = 0, next_back = 0;
    bool go_on = true;
    while (next_back < count) {
        // Refilled in batches, half the queue at a time: chunks sent together are next to each
        // other, and the kernel merges them into larger requests.
        const bool refill = next_start - next_back <= depth / 2;
        while (refill && go_on && next_start < count && next_start - next_back < depth) {
            Slot& s = slots[next_start % depth];
            s = Slot{};
            s.chunk.index = next_start;
            s.chunk.place = place(next_start);
            const size_t bytes = static_cast<size_t>(s.chunk.place.sectors * erase_io::kSectorBytes);
            if (write) {
                s.chunk.data = const_cast<unsigned char*>(write_data);
            } else {
                const size_t b = next_start % depth;
                if (sizes[b] < bytes) {
                    buffers[b] = erase_io::aligned_buffer(bytes);
                    if (!buffers[b]) return false;
                    sizes[b] = bytes;
                }
                s.chunk.data = buffers[b].get();
            }
            SysIoRequest r;
            r.write = write;
            r.data = s.chunk.data;
            r.length = bytes;
            r.offset = static_cast<off_t>(s.chunk.place.first_sector * erase_io::kSectorBytes);
            r.tag = next_start;
            if (!sys_ioq_submit(queue.get(), r)) break;
            ++next_start;
        }
        SysIoResult result;
        if (next_back == next_start || !sys_ioq_wait(queue.get(), &result)) break;
        Slot& s = slots[result.tag % depth];
        s.back = true;
        s.chunk.moved = result.moved > 0 ? static_cast<size_t>(result.moved) : 0;
        s.chunk.error = result.moved < 0 ? result.error : 0;
        // Handed back in order; a short transfer goes on where it stopped before its turn is over.
        while (next_back < next_start && slots[next_back % depth].back) {
            ChunkDone& c = slots[next_back % depth].chunk;
            ++next_back;
            const bool interrupted = c.error == EINTR || c.error == EAGAIN;
            if (interrupted || (c.error == 0 && c.moved < c.place.sectors * erase_io::kSectorBytes)) {
                if (c.moved == 0 && !interrupted) {
                    c.error = -1;  // the device took nothing
                } else {
                    c.error = finish_in_place(fd, write, c);
                }
            }
            if (go_on && !finished(c)) {
                go_on = false;
                sys_ioq_cancel(queue.get());
            }
        }
        if (!go_on) return true;
    }
    // Every chunk handed back, unless the queue lost some.
    return next_back == count;
}
