// SPDX-License-Identifier: Apache-2.0
// The erase layer's unit of transfer and the buffers direct I/O takes: one place for the sizes that
// the overwrite, the read-back and the chunks in flight share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace erase_io {

constexpr uint64_t kSectorBytes = 512;
constexpr uint64_t kChunkSectors = 128;  // 64 KiB, the most one ATA command moves
// Direct I/O wants the buffer aligned to the device's logical block; a page covers them all.
constexpr size_t kBufferAlignment = 4096;

struct FreeBuffer {
    void operator()(unsigned char* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<unsigned char, FreeBuffer>;

// `bytes` aligned for direct I/O; empty when the memory cannot be had.
inline AlignedBuffer aligned_buffer(size_t bytes) {
    void* memory = nullptr;
    if (posix_memalign(&memory, kBufferAlignment, bytes) != 0) return AlignedBuffer();
    return AlignedBuffer(static_cast<unsigned char*>(memory));
}

}  // namespace erase_io
